"""Text normalisation for the real-speech corpus.

normalise(text) turns the known text of a recording into the words a person
says: lower case, numbers and symbols spelt out as words, punctuation removed,
apostrophes kept inside words. A text that is only a bracketed note of a
non-speech sound ("[this is a simple beep tone]") gives no words; a bracketed
note inside a sentence is left out.
"""

import re

_ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
         "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
         "seventeen", "eighteen", "nineteen"]
_TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
_ORDINAL = {"one": "first", "two": "second", "three": "third", "five": "fifth",
            "eight": "eighth", "nine": "ninth", "twelve": "twelfth"}

# Symbols spoken as words; "#" and "*" as on a telephone key pad.
SYMBOLS = {"#": "pound", "*": "star", "%": "percent", "&": "and", "+": "plus", "@": "at",
           "=": "equals"}

# Abbreviations that stand for a spoken word.
ABBREVIATIONS = {"mr": "mister", "mrs": "missus", "dr": "doctor", "st": "street",
                 "vs": "versus", "etc": "et cetera", "ok": "okay"}


def number_words(n):
    """The words of a whole number 0 <= n < 10**12, as a list."""
    if n < 0 or n >= 10**12:
        raise ValueError("number out of range: %d" % n)
    if n < 20:
        return [_ONES[n]]
    if n < 100:
        return [_TENS[n // 10]] + ([_ONES[n % 10]] if n % 10 else [])
    if n < 1000:
        return [_ONES[n // 100], "hundred"] + (number_words(n % 100) if n % 100 else [])
    for size, name in ((10**9, "billion"), (10**6, "million"), (1000, "thousand")):
        if n >= size:
            return number_words(n // size) + [name] + (number_words(n % size) if n % size else [])
    raise AssertionError("unreachable")


def ordinal_words(n):
    words = number_words(n)
    last = words[-1]
    if last in _ORDINAL:
        words[-1] = _ORDINAL[last]
    elif last.endswith("y"):
        words[-1] = last[:-1] + "ieth"
    else:
        words[-1] = last + "th"
    return words


def _digits_words(digits):
    """A run of digits: a plain number, or digit by digit when it starts with
    0 (an extension or code) or is longer than twelve digits."""
    if len(digits) > 1 and digits[0] == "0" or len(digits) > 12:
        return [_ONES[int(d)] for d in digits]
    return number_words(int(digits))


_TOKEN = re.compile(r"[0-9]+(?:st|nd|rd|th)?|[a-z]+(?:'[a-z]+)*|[#*%&+@=]")


def normalise(text):
    """The spoken words of `text` joined by single blanks ("" when none)."""
    text = text.strip()
    # A bracketed note of a non-speech sound: no speech at all when it is the
    # whole entry, left out when it stands inside a sentence.
    text = re.sub(r"\[[^\]]*\]", " ", text)
    text = re.sub(r"\([^)]*\)", " ", text)
    text = text.lower().replace("\u2019", "'")
    # Thousands separators and decimal points between digits.
    text = re.sub(r"(?<=[0-9]),(?=[0-9]{3}\b)", "", text)
    text = re.sub(r"([0-9])\.([0-9]+)",
                  lambda m: m.group(1) + " point " + " ".join(m.group(2)), text)
    # An amount of money: the number, then the unit.
    text = re.sub(r"\$([0-9]+)", r"\1 dollars", text)
    # Hyphens, slashes and underscores join words that are said apart.
    text = re.sub(r"[-/_]", " ", text)
    words = []
    for token in _TOKEN.findall(text):
        if token in SYMBOLS:
            words.append(SYMBOLS[token])
        elif token[0].isdigit():
            m = re.match(r"([0-9]+)(st|nd|rd|th)?$", token)
            if m.group(2):
                words.extend(ordinal_words(int(m.group(1))))
            else:
                words.extend(_digits_words(m.group(1)))
        elif token in ABBREVIATIONS:
            words.extend(ABBREVIATIONS[token].split())
        else:
            words.append(token)
    return " ".join(words)
