// Typed array files of the S library.
//
// One self-describing file format for scalars and arrays of nine element
// types, in a text form and a binary form. Items follow one another in a
// stream, with comment lines between them.
//
//   index  type word  element         binary size  scalar code  array code
//     0    "char"     signed 8-bit         1           128          129
//     1    "uchar"    unsigned 8-bit       1           130          131
//     2    "short"    signed 16-bit        2           132          133
//     3    "ushort"   unsigned 16-bit      2           134          135
//     4    "int"      signed 32-bit        4           136          137
//     5    "uint"     unsigned 32-bit      4           138          139
//     6    "float"    32-bit IEEE          4           140          141
//     7    "double"   64-bit IEEE          8           142          143
//     8    "string"   one text line     (line)         144          145
//
// Text item: comment lines ("# text"), then the header word -- the type word
// and, for an array, one "[n]" group per dimension ("float[10]",
// "int[3][4]") -- then the values separated by white space. Writers put one
// innermost row per line (a 3-d array: each plane's rows, then an empty line);
// a scalar's value follows its header ("int ") on the same line. Integers are
// written with "%d" (uint too: 2^31 and above print negative and read back to
// the same bits), char with "% 4d", uchar with "%3d", float and double with
// "%g" (six significant digits: text does not keep every bit). Integers are
// read in the "%i" conventions (0x hexadecimal, leading 0 octal) and stored
// in the element's own width. A string is a whole line and never holds a
// newline; a string array has one string per line.
//
// Binary item: comment lines, one byte holding the type code (128 or more:
// this byte tells binary from text), then the values high byte first (HL; a
// double as 8 bytes HL). The dimensions are not stored: the reader must know
// them. A string is its bytes followed by a newline.
//
// Readers: the fixed-size readers (Sfread<T>1d/2d/3d) check the header's
// dimensions against the caller's; the allocating readers (Smfread...) take
// the dimensions from the text header. A binary item carries none, so
//   - Smfread<T>1d reads the count already in *n (a negative count panics
//     with "Smfread<T>1d: binary item needs its count in *n, found %d\n");
//   - Smfread<T>2d/3d cannot size it and panic with
//     "Smfread<T>2d: binary item carries no dimensions\n" (3d likewise);
//     read such items with the fixed-size readers.
// A text header with fewer "[n]" groups than the allocating reader's rank
// panics with "Smfread<T>2d: header gives no dimension %d\n" (the first
// missing position, from 0); a negative dimension or an array too large
// for an int byte count panics with "Smfread<T>2d: bad dimensions in header\n".
//
// Limits of the allocating readers (memory follows the input, not a header):
//   - the largest array accepted is one whose whole block (row pointers,
//     padding and elements) fits in 2^31 - 1 bytes;
//   - an array without elements (a zero dimension) may have at most 4096 row
//     pointers: "Smfread<T>3d: header has no elements but %lld row pointers\n";
//   - on a regular file, a header (or binary count) that promises more values
//     than the bytes left can hold (a binary value its size, a text value or a
//     string at least one byte) is refused before anything is allocated:
//     "Smfread<T>1d: header promises %lld values, more than the %lld bytes
//     left in the file\n";
//   - on a pipe or another stream of unknown size the values are read in
//     pieces of 65536 and memory grows with what arrives (at most about twice
//     the values read, plus the final array); a stream that ends early fails
//     as a short read does.
// A read error (as opposed to end of file) is reported as a system error.
//
// Ownership: arrays from Smfread... have the one-block layout of Sint2d and
// the like and are freed with one Sfree. SmfreadString1d returns an Spoint1d
// array of n strings, each its own Smalloc string: free each, then the array.
// Strings from SfreadString are Smalloc strings.
//
// Failures end the process: typeSearch's messages (below), "Wrong type\n"
// (noTypeConv) when an item's code is not the reader's, the panics of
// Sfscanf1 (a missing or malformed text value), Sfread (a short binary item)
// and Sfprintf; "SfprintString: string contains a newline: %s\n" and
// "SfwriteString: string contains a newline: %s\n". An allocating reader at
// end of file reports "Wrong type\n".
#ifndef SLIB_CORE_TYPED_H
#define SLIB_CORE_TYPED_H
#include "slib/core/core.h"

// "Wrong type\n": the message of every typed reader given an item of another
// type.
extern const char* noTypeConv;

// Scans the next item's header and returns its type code, or -1 at end of
// file when `required` is 0. `dims` holds `ndims` ints (null when ndims is 0).
// *binaryOut becomes 1 for a binary item (dims untouched) and 0 for text.
// With `required` set, end of file panics with
// "Unexpected EOF whilst searching for data\n" and every dimension found must
// equal the one in dims ("typeSearch: required dimension %d at position %d and
// found %s\n"); without it the dimensions found are stored in dims. A header
// with fewer groups than ndims leaves the remaining dims as they were.
// Other panics: "typeSearch: Unexpected EOF\n" (a header word of 32 or more
// characters), "typeSearch: unknown type: %s\n", "typeSearch: failed to parse
// %d dimensions in: %s\n" (text left over behind the groups read).
int typeSearch(FILE* stream, int* dims, int ndims, int required, int* binaryOut);

// Writes "# comment\n"; nothing for a null comment.
void SfwriteComment(const char* comment, FILE* stream);

// ---- scalar readers: the value of a scalar item (String: a new Smalloc string)
char SfreadChar(FILE* stream);
unsigned char SfreadUchar(FILE* stream);
short SfreadShort(FILE* stream);
unsigned short SfreadUshort(FILE* stream);
int SfreadInt(FILE* stream);
unsigned int SfreadUint(FILE* stream);
float SfreadFloat(FILE* stream);
double SfreadDouble(FILE* stream);
char* SfreadString(FILE* stream);

// ---- array readers into the caller's array; return the type code
int SfreadChar1d(FILE* stream, char* array, int n);
int SfreadUchar1d(FILE* stream, unsigned char* array, int n);
int SfreadShort1d(FILE* stream, short* array, int n);
int SfreadUshort1d(FILE* stream, unsigned short* array, int n);
int SfreadInt1d(FILE* stream, int* array, int n);
int SfreadUint1d(FILE* stream, unsigned int* array, int n);
int SfreadFloat1d(FILE* stream, float* array, int n);
int SfreadDouble1d(FILE* stream, double* array, int n);
int SfreadChar2d(FILE* stream, char** array, int n1, int n2);
int SfreadUchar2d(FILE* stream, unsigned char** array, int n1, int n2);
int SfreadShort2d(FILE* stream, short** array, int n1, int n2);
int SfreadUshort2d(FILE* stream, unsigned short** array, int n1, int n2);
int SfreadInt2d(FILE* stream, int** array, int n1, int n2);
int SfreadUint2d(FILE* stream, unsigned int** array, int n1, int n2);
int SfreadFloat2d(FILE* stream, float** array, int n1, int n2);
int SfreadDouble2d(FILE* stream, double** array, int n1, int n2);
int SfreadChar3d(FILE* stream, char*** array, int n1, int n2, int n3);
int SfreadUchar3d(FILE* stream, unsigned char*** array, int n1, int n2, int n3);
int SfreadShort3d(FILE* stream, short*** array, int n1, int n2, int n3);
int SfreadUshort3d(FILE* stream, unsigned short*** array, int n1, int n2, int n3);
int SfreadInt3d(FILE* stream, int*** array, int n1, int n2, int n3);
int SfreadUint3d(FILE* stream, unsigned int*** array, int n1, int n2, int n3);
int SfreadFloat3d(FILE* stream, float*** array, int n1, int n2, int n3);
int SfreadDouble3d(FILE* stream, double*** array, int n1, int n2, int n3);

// ---- allocating readers: a new array of the dimensions in the header
char* SmfreadChar1d(FILE* stream, int* n);
unsigned char* SmfreadUchar1d(FILE* stream, int* n);
short* SmfreadShort1d(FILE* stream, int* n);
unsigned short* SmfreadUshort1d(FILE* stream, int* n);
int* SmfreadInt1d(FILE* stream, int* n);
unsigned int* SmfreadUint1d(FILE* stream, int* n);
float* SmfreadFloat1d(FILE* stream, int* n);
double* SmfreadDouble1d(FILE* stream, int* n);
char** SmfreadString1d(FILE* stream, int* n);
char** SmfreadChar2d(FILE* stream, int* n1, int* n2);
unsigned char** SmfreadUchar2d(FILE* stream, int* n1, int* n2);
short** SmfreadShort2d(FILE* stream, int* n1, int* n2);
unsigned short** SmfreadUshort2d(FILE* stream, int* n1, int* n2);
int** SmfreadInt2d(FILE* stream, int* n1, int* n2);
unsigned int** SmfreadUint2d(FILE* stream, int* n1, int* n2);
float** SmfreadFloat2d(FILE* stream, int* n1, int* n2);
double** SmfreadDouble2d(FILE* stream, int* n1, int* n2);
char*** SmfreadChar3d(FILE* stream, int* n1, int* n2, int* n3);
unsigned char*** SmfreadUchar3d(FILE* stream, int* n1, int* n2, int* n3);
short*** SmfreadShort3d(FILE* stream, int* n1, int* n2, int* n3);
unsigned short*** SmfreadUshort3d(FILE* stream, int* n1, int* n2, int* n3);
int*** SmfreadInt3d(FILE* stream, int* n1, int* n2, int* n3);
unsigned int*** SmfreadUint3d(FILE* stream, int* n1, int* n2, int* n3);
float*** SmfreadFloat3d(FILE* stream, int* n1, int* n2, int* n3);
double*** SmfreadDouble3d(FILE* stream, int* n1, int* n2, int* n3);

// ---- bare values, no header (binary: HL values; text: scanned values)
void SfreadCharVec(FILE* stream, int binary, char* array, int n);
void SfreadUcharVec(FILE* stream, int binary, unsigned char* array, int n);
void SfreadShortVec(FILE* stream, int binary, short* array, int n);
void SfreadUshortVec(FILE* stream, int binary, unsigned short* array, int n);
void SfreadIntVec(FILE* stream, int binary, int* array, int n);
void SfreadUintVec(FILE* stream, int binary, unsigned int* array, int n);
void SfreadFloatVec(FILE* stream, int binary, float* array, int n);
void SfreadDoubleVec(FILE* stream, int binary, double* array, int n);

// ---- text writers
void SfprintChar(const char* comment, char value, FILE* stream);
void SfprintUchar(const char* comment, unsigned char value, FILE* stream);
void SfprintShort(const char* comment, short value, FILE* stream);
void SfprintUshort(const char* comment, unsigned short value, FILE* stream);
void SfprintInt(const char* comment, int value, FILE* stream);
void SfprintUint(const char* comment, unsigned int value, FILE* stream);
void SfprintFloat(const char* comment, float value, FILE* stream);
void SfprintDouble(const char* comment, double value, FILE* stream);
void SfprintString(const char* comment, const char* value, FILE* stream);
void SfprintChar1d(const char* comment, const char* array, int n, FILE* stream);
void SfprintUchar1d(const char* comment, const unsigned char* array, int n, FILE* stream);
void SfprintShort1d(const char* comment, const short* array, int n, FILE* stream);
void SfprintUshort1d(const char* comment, const unsigned short* array, int n, FILE* stream);
void SfprintInt1d(const char* comment, const int* array, int n, FILE* stream);
void SfprintUint1d(const char* comment, const unsigned int* array, int n, FILE* stream);
void SfprintFloat1d(const char* comment, const float* array, int n, FILE* stream);
void SfprintDouble1d(const char* comment, const double* array, int n, FILE* stream);
void SfprintString1d(const char* comment, char* const* array, int n, FILE* stream);
void SfprintChar2d(const char* comment, char** array, int n1, int n2, FILE* stream);
void SfprintUchar2d(const char* comment, unsigned char** array, int n1, int n2, FILE* stream);
void SfprintShort2d(const char* comment, short** array, int n1, int n2, FILE* stream);
void SfprintUshort2d(const char* comment, unsigned short** array, int n1, int n2, FILE* stream);
void SfprintInt2d(const char* comment, int** array, int n1, int n2, FILE* stream);
void SfprintUint2d(const char* comment, unsigned int** array, int n1, int n2, FILE* stream);
void SfprintFloat2d(const char* comment, float** array, int n1, int n2, FILE* stream);
void SfprintDouble2d(const char* comment, double** array, int n1, int n2, FILE* stream);
void SfprintString2d(const char* comment, char*** array, int n1, int n2, FILE* stream);
void SfprintChar3d(const char* comment, char*** array, int n1, int n2, int n3, FILE* stream);
void SfprintUchar3d(const char* comment, unsigned char*** array, int n1, int n2, int n3,
                    FILE* stream);
void SfprintShort3d(const char* comment, short*** array, int n1, int n2, int n3, FILE* stream);
void SfprintUshort3d(const char* comment, unsigned short*** array, int n1, int n2, int n3,
                     FILE* stream);
void SfprintInt3d(const char* comment, int*** array, int n1, int n2, int n3, FILE* stream);
void SfprintUint3d(const char* comment, unsigned int*** array, int n1, int n2, int n3,
                   FILE* stream);
void SfprintFloat3d(const char* comment, float*** array, int n1, int n2, int n3, FILE* stream);
void SfprintDouble3d(const char* comment, double*** array, int n1, int n2, int n3, FILE* stream);
void SfprintString3d(const char* comment, char**** array, int n1, int n2, int n3, FILE* stream);
void SfprintCharVec(const char* array, int n, FILE* stream);
void SfprintUcharVec(const unsigned char* array, int n, FILE* stream);
void SfprintShortVec(const short* array, int n, FILE* stream);
void SfprintUshortVec(const unsigned short* array, int n, FILE* stream);
void SfprintIntVec(const int* array, int n, FILE* stream);
void SfprintUintVec(const unsigned int* array, int n, FILE* stream);
void SfprintFloatVec(const float* array, int n, FILE* stream);
void SfprintDoubleVec(const double* array, int n, FILE* stream);
void SfprintStringVec(char* const* array, int n, FILE* stream);

// ---- binary scalar writers
void SfwriteChar(const char* comment, char value, FILE* stream);
void SfwriteUchar(const char* comment, unsigned char value, FILE* stream);
void SfwriteShort(const char* comment, short value, FILE* stream);
void SfwriteUshort(const char* comment, unsigned short value, FILE* stream);
void SfwriteInt(const char* comment, int value, FILE* stream);
void SfwriteUint(const char* comment, unsigned int value, FILE* stream);
void SfwriteFloat(const char* comment, float value, FILE* stream);
void SfwriteDouble(const char* comment, double value, FILE* stream);
void SfwriteString(const char* comment, const char* value, FILE* stream);

// ---- whole files and records

// Everything from the current position to end of file in one Smalloc buffer
// (with a zero byte behind the data, not counted); the byte count goes to
// *sizeOut when sizeOut is not null. The stream stays open.
char* SfreadFile(FILE* stream, int* sizeOut);
// SfreadFile on the file `name`, opened with Sfopen(name, "rb") and closed.
char* SfreadFileName(const char* name, int* sizeOut);
// Reads *countAddr records of recordSize bytes; when *countAddr is 0, the
// rest of the (seekable) stream, which must hold a whole number of records
// ("SfreadVector: non-integer number of records in file\n"), and stores the
// count. Returns the Smalloc buffer and closes the stream.
void* SfreadVector(FILE* stream, int* countAddr, int recordSize);
// Reads strlen(magic) bytes (a short read panics). Null when they equal
// `magic`; otherwise a new Smalloc string of the bytes read, for the message.
char* ScheckMagic(FILE* stream, const char* magic);

// ---- conversions (source, destination, count)

void Sshort2float(const short* src, float* dst, int n);
void Sint2float(const int* src, float* dst, int n);
// Truncate toward zero; values beyond the target range are clipped to its
// ends. Return the number of values clipped (a NaN becomes 0 and counts).
int Sfloat2short(const float* src, short* dst, int n);
int Sfloat2int(const float* src, int* dst, int n);

#endif
