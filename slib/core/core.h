// Runtime core of the S library.
//
// Fatal errors, memory, multi-dimensional arrays in one block, streams that
// never fail silently (names ending in ".gz" go through gzip), byte order,
// push-down stacks and two small services.
//
// Contract shared by every function here: it either succeeds or prints one
// line on standard error and ends the process. `Spanic` exits with status 1;
// `Sperror` appends ": " and the system's error text and exits with the error
// number. Once `ScommandName` is set (the command-line parser sets it), every
// message begins with the command name and ": ". Callers never test results
// for failure.
//
// Ownership: every pointer an allocator here returns is one block, freed with
// one `Sfree`. Sizes and counts are 32-bit `int`.
#ifndef SLIB_CORE_CORE_H
#define SLIB_CORE_CORE_H

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- errors

// The command name that prefixes every message; null until the parser sets it.
extern const char* ScommandName;

// Prints the prefix and the printf-formatted message (which carries its own
// newline) on standard error and exits with status 1.
[[noreturn]] void Spanic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the prefix, the formatted message, ": " and the text of the current
// error number with a newline; exits with the error number (1 if it is 0
// or a multiple of 256, whose status byte would read as success).
[[noreturn]] void Sperror(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The stream that fatal messages are printed on: standard error.
FILE* SerrorStream(void);
// Ends the process with `status`; every fatal path of the library and the
// parser's exits go through it.
[[noreturn]] void Sexit(int status);

// `hook` is called in place of the exit of every fatal path and must not
// return (it throws or jumps back to its caller); messages go to `messages`
// (null: discarded). Used by the fuzz harness and by bindings that must
// survive a failed call; a null hook restores the exit.
void SsetFatalHook(void (*hook)(int status), FILE* messages);

#ifdef TARNO_FUZZ
// Fuzz build only (never in a shipped build): SfuzzTrack(1) starts recording
// the blocks the library allocates and has not freed (SfuzzTrack(0) stops and
// forgets); SfuzzReleaseTracked frees those still recorded, what a failed
// input left behind. The Note functions record blocks allocated without
// Smalloc.
void SfuzzTrack(int on);
void SfuzzReleaseTracked(void);
void SfuzzNoteAlloc(void* p);
void SfuzzNoteFree(void* p);
#endif

// ---------------------------------------------------------------- memory

// Allocates `size` bytes (1 byte for 0). Failure: system error
// "Smalloc(%d) == NULL" with the size actually asked for.
void* Smalloc(int size);
// Frees a pointer from any allocator of this library. Null panics.
void Sfree(void* ptr);
// Allocates when `ptr` is null, else resizes; a null result panics.
void* Srealloc(void* ptr, int size);
// A copy of `s` made with Smalloc.
char* Sstrdup(const char* s);

// ---------------------------------------------------------------- arrays
//
// Every array is one block. Rank 2 and above: tables of row pointers at the
// front of the block, padded up to a multiple of the element size, then the
// elements in row order; a[i][j]... indexes it. Elements are not initialised.
// A zero-sized array is still a valid pointer that can be freed.

void* Sarray1d(int n1, int size);
void* Sarray2d(int n1, int n2, int size);
void* Sarray3d(int n1, int n2, int n3, int size);
void* Sarray4d(int n1, int n2, int n3, int n4, int size);

char* Schar1d(int n1);
unsigned char* Suchar1d(int n1);
short* Sshort1d(int n1);
unsigned short* Sushort1d(int n1);
int* Sint1d(int n1);
unsigned int* Suint1d(int n1);
float* Sfloat1d(int n1);
double* Sdouble1d(int n1);
void** Spoint1d(int n1);

char** Schar2d(int n1, int n2);
unsigned char** Suchar2d(int n1, int n2);
short** Sshort2d(int n1, int n2);
unsigned short** Sushort2d(int n1, int n2);
int** Sint2d(int n1, int n2);
unsigned int** Suint2d(int n1, int n2);
float** Sfloat2d(int n1, int n2);
double** Sdouble2d(int n1, int n2);
void*** Spoint2d(int n1, int n2);

char*** Schar3d(int n1, int n2, int n3);
unsigned char*** Suchar3d(int n1, int n2, int n3);
short*** Sshort3d(int n1, int n2, int n3);
unsigned short*** Sushort3d(int n1, int n2, int n3);
int*** Sint3d(int n1, int n2, int n3);
unsigned int*** Suint3d(int n1, int n2, int n3);
int32_t*** Slong3d(int n1, int n2, int n3);
uint32_t*** Sulong3d(int n1, int n2, int n3);
float*** Sfloat3d(int n1, int n2, int n3);
double*** Sdouble3d(int n1, int n2, int n3);

char**** Schar4d(int n1, int n2, int n3, int n4);
unsigned char**** Suchar4d(int n1, int n2, int n3, int n4);
short**** Sshort4d(int n1, int n2, int n3, int n4);
unsigned short**** Sushort4d(int n1, int n2, int n3, int n4);
int**** Sint4d(int n1, int n2, int n3, int n4);
unsigned int**** Suint4d(int n1, int n2, int n3, int n4);
int32_t**** Slong4d(int n1, int n2, int n3, int n4);
uint32_t**** Sulong4d(int n1, int n2, int n3, int n4);
float**** Sfloat4d(int n1, int n2, int n3, int n4);
double**** Sdouble4d(int n1, int n2, int n3, int n4);

// ---------------------------------------------------------------- streams

// Opens a file; never returns null. A name ending in ".gz" is read or written
// through a gzip process started directly (no shell is involved, so the name
// is never interpreted): mode "r..." decompresses the file onto the stream,
// mode "w..." compresses the stream into the file. Three attempts, one
// second apart, before the failure is reported. "-" is an ordinary name.
FILE* Sfopen(const char* name, const char* mode);
// Closes a stream from Sfopen. For a gzip stream it also waits for gzip; a
// gzip that failed makes the close fail (system error "Sfclose(0x%x)").
//
// A name opened for writing ("w...") that is a regular file or does not
// exist yet is written under a temporary name in its folder and renamed over
// the name by Sfclose once the stream has been flushed and closed without
// error ("cannot write NAME: ..." otherwise); a fatal exit or a terminating
// signal removes the temporary, so an existing file is replaced only by a
// complete result. Outputs still open at a normal exit are completed then.
// Devices, pipes and symbolic links are written in place.
void Sfclose(FILE* stream);
// Closes a stream that a failed call left open, for bindings that survive
// fatal errors: nothing is reported, and a gzip stream's record goes with it
// (its gzip is waited for), so that a later stream at the same address is
// not taken for the old pipe.
void SfcloseAbandoned(FILE* stream);
// Sfopen for a file that others read while it grows (a live view): a write
// mode truncates and writes the name itself, as fopen does.
FILE* SfopenInPlace(const char* name, const char* mode);
// Reads/writes exactly `count` items of `size` bytes; anything short panics.
void Sfread(void* ptr, int size, int count, FILE* stream);
void Sfwrite(const void* ptr, int size, int count, FILE* stream);
void Sfseek(FILE* stream, long offset, int whence);
// Reads and discards `n` bytes (works on pipes); end of file panics.
void Sfskip(FILE* stream, int n);
// printf/fprintf that end the process when nothing was printed.
int Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Sfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Scans exactly one item; any other result panics.
void Sfscanf1(FILE* stream, const char* format, void* ptr);

int Sopen(const char* path, int flags, int mode);
void Sclose(int fd);
int Sread(int fd, void* buf, int n);
int Swrite(int fd, const void* buf, int n);
void Slink(const char* existing, const char* newName);

// The path of the program's data file or folder `relative` (for example
// "en40/phones.phi"): <folder of the running program>/../share/tarno/relative,
// which holds in the build tree and under the install prefix alike. Null when
// it does not exist; otherwise a new string, freed with Sfree.
char* SdataPath(const char* relative);
// Ends the process with a one-line hint when `stream` is a terminal: binary
// frames (`what`) on a screen are of no use and can upset it.
void SrefuseTerminal(FILE* stream, const char* what);
// Ends the process when `out` is standard output and standard output is the
// same regular file (device and inode) as the input `inName` ("-" or null:
// standard input): `prog in >> in` would read its own output back without
// end.
void SrefuseOutputIsInput(const char* inName, FILE* out);

// The temporary outputs behind Sfopen and Sfclose (internal to the library).
int SoutputsTempFd(const char* name, char** tempOut);
void SoutputsRegister(FILE* stream, char* temp, const char* name);
int SoutputsIsPending(FILE* stream);
int SoutputsFinish(unsigned long stream, int err);
void SoutputsStdoutClosed(void);
void SoutputsAbandon(int ending);

// ---------------------------------------------------------------- byte order
//
// HL: high byte first (big-endian), the system's file order. LH: low first.

int SbyteOrderHL(void);
int SbyteOrderLH(void);
// Swaps each 2-byte pair (Sswab) or reverses each 4-byte group (Sswab4) from
// src into dst; in place allowed. A length that does not divide panics.
void Sswab(const void* src, void* dst, int nbytes);
void Sswab4(const void* src, void* dst, int nbytes);
// Read `count` items of `size` (1, 2 or 4) bytes stored in the named order and
// leave them in host order. The writers convert the caller's buffer in place,
// write it and convert it back, so the buffer must be writable.
void SfreadHL(void* ptr, int size, int count, FILE* stream);
void SfreadLH(void* ptr, int size, int count, FILE* stream);
void SfwriteHL(void* ptr, int size, int count, FILE* stream);
void SfwriteLH(void* ptr, int size, int count, FILE* stream);
// Exchanges the contents of a[0..n) and b[0..n).
void SswapFloat1d(float* a, float* b, int n);

// ---------------------------------------------------------------- stacks
//
// A stack is a pointer to its top node, null when empty; pass its address.
// Push allocates a node with Smalloc and returns the value; pop returns the
// top value and frees its node; popping an empty stack panics.

struct SpStack {
  void* value;
  SpStack* next;
};
struct SiStack {
  int value;
  SiStack* next;
};
struct SfStack {
  float value;
  SfStack* next;
};

void* Sppush(SpStack** top, void* ptr);
void* Sppop(SpStack** top);
int Sipush(SiStack** top, int i);
int Sipop(SiStack** top);
float Sfpush(SfStack** top, float f);
float Sfpop(SfStack** top);

// ---------------------------------------------------------------- services

// Pointer into `path` just behind its last "/" (nothing is copied).
const char* Sbasename(const char* path);
char* Sbasename(char* path);

#define MAXSTRTIMELEN 64
// Current local time formatted with strftime ("%c" for null) in a static
// buffer of MAXSTRTIMELEN bytes, overwritten by the next call.
char* Sstrtime(const char* format);

#endif
