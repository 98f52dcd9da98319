/* lxtixor.h: the 45 functions of liblxtixor.so, for C and C++ hosts (GCC or Clang, i386).
 *
 * The library drives the TIXOR interface on the first parallel port (LPT1): two 10-bit
 * analog inputs read as counts 0-1023 or as volts 0.0-4.995 (count x 5.0 / 1024.0), four
 * relays on the data lines D0-D3, and fictitious channels (one analog output, two binary
 * inputs) that answer with fixed values. It reaches the hardware through /dev/port only,
 * one open, seek, one-byte transfer and close per byte.
 *
 * Link with -llxtixor (pkg-config lxtixor, or find_package(lxtixor) and lxtixor::lxtixor in
 * CMake); everything must be built with -m32. A host that loads the library with dlopen
 * can use the same declarations for its function pointer types.
 *
 * How to call: every function is called with its arguments in the order of the table of the
 * library, first argument first, by its own name: ea(0), sb(2, 1), sad(0, 1.5). This header
 * gives each function the calling convention it has in the library:
 *
 *   left-to-right  the caller pushes the first argument first and the callee removes them.
 *                  For one argument this is exactly stdcall, and those functions are declared
 *                  stdcall under their own names. For two arguments the stack image is that
 *                  of stdcall with the parameters reversed, which GCC and Clang cannot
 *                  declare directly; see "The five two-argument functions" below.
 *   stdcall        the std... functions, declared __attribute__((stdcall)).
 *   register       pead, nsa and psad: first argument in EAX, second in EDX,
 *                  __attribute__((regparm(3))); nothing on the stack.
 *   none needed    titre, detail, stdtitre, stddetail take nothing and remove nothing: plain
 *                  declarations.
 *
 * The five two-argument functions (sa, sb, sad, sadouble, sbdouble). Each exported symbol is
 * declared under the C name lxtixor_NAME_reversed, bound to the real symbol with an asm label
 * and with its parameters reversed (stdcall, value first). A static inline wrapper
 * lxtixor_NAME takes the arguments in table order and calls it, and a function-like macro NAME
 * maps the table name onto the wrapper, so that sb(2, 1) switches relay 2 on. The wrappers
 * have names of their own on purpose: a static function called "sb" in a file that also
 * refers to the external symbol sb would clash with it in the assembler, or call itself.
 * Define LXTIXOR_NO_MACROS before including this header to leave the five short names free
 * (for instance when lxtixor.hpp or your own code uses them); then call lxtixor_sb(2, 1).
 * Never call the ..._reversed declarations with table-order arguments.
 *
 * Results: integers as int32_t; reals as double (returned in ST(0)); texts as const char *,
 * never NULL, NUL-terminated, in ISO-8859-1 (the é of "Réinitialisation" is the single byte
 * 0xE9: convert before printing to a UTF-8 terminal); pead and psad return const double *.
 * A channel number or action that a function does not support is answered with
 * LXTIXOR_UNAVAILABLE (-777), LXTIXOR_UNAVAILABLE_REAL (-777.0) or the empty text "".
 *
 * Lifetime of returned storage: everything returned belongs to the library; never write to it
 * or free it. Fixed texts stay valid while the library is loaded. The text of nea and stdnea
 * (one buffer shared by both) and the reals behind pead and psad are overwritten by the next
 * call of the same function (directly or through a variant); copy them if you need them later.
 *
 * Failures: a failing port device is never answered through a result. Inside a call the
 * library writes a report to file descriptor 2 and ends the process with exit(): status 1
 * after "Exception EInOutError dans le module ... dans XXXXXXXX." and its message, or the
 * error number modulo 256 after "Runtime error NNN at XXXXXXXX" (the latter once the start-up
 * at load has failed). A failing start-up at load is reported the same way, but the load
 * succeeds and the process goes on. See lxtixor(3).
 *
 * Threads: not thread-safe. The library keeps one process-wide record of the interface and
 * the result stores above, and takes no lock: call it from one thread at a time. The real
 * arguments of the ...double functions are rounded to integers under the calling thread's x87
 * rounding mode (round to nearest, halves to even, unless the host changed it). */
#ifndef LXTIXOR_H
#define LXTIXOR_H

#if !defined(__i386__)
#error "lxtixor.h: liblxtixor.so is a 32-bit x86 (i386) library; compile and link the host with -m32"
#endif
#if !defined(__GNUC__)
#error "lxtixor.h: the calling conventions are declared with GCC/Clang attributes; use GCC or Clang"
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answer for a channel number or action that a function does not support. */
#define LXTIXOR_UNAVAILABLE (-777)
#define LXTIXOR_UNAVAILABLE_REAL (-777.0)

/* Analog input channels and the two actions that share their numbers (ea, ead, pead). */
#define LXTIXOR_INPUT_0 0
#define LXTIXOR_INPUT_1 1
#define LXTIXOR_RESTORE_PRINTER 2 /* "RAZ pour impression": puts back the data register found at load (or at the last re-initialisation) */
#define LXTIXOR_REINITIALISE 3    /* "Réinitialisation": saves the data register and sets the initial levels again */

/* Converter scale: counts 0 to LXTIXOR_COUNT_MAX; volts = count * 5.0 / 1024.0. */
#define LXTIXOR_COUNT_MAX 1023
#define LXTIXOR_VOLTS_PER_COUNT (5.0 / 1024.0)

/* Relays 0 to 3 ("relais A" to "relais D") on data lines D0 to D3. */
#define LXTIXOR_RELAYS 4

#define LXTIXOR_LEFTTORIGHT __attribute__((stdcall))
#define LXTIXOR_STDCALL __attribute__((stdcall))
#define LXTIXOR_REGISTER __attribute__((regparm(3)))

/* --- Analog inputs: channels 0 and 1, actions 2 and 3 ------------------------------------ */

/* The count of input 0 or 1 (0-1023), from a fresh conversion of both converters (43 port
 * accesses). 2 restores the data register for a printer, 3 re-initialises the interface; both
 * return LXTIXOR_UNAVAILABLE. Any other channel: LXTIXOR_UNAVAILABLE, no port access. */
int32_t LXTIXOR_LEFTTORIGHT ea(int32_t channel);
/* The name of a channel ("CAN voie 0", "CAN voie 1", "RAZ pour impression",
 * "Réinitialisation", else ""), copied into one buffer that the next nea/stdnea overwrites. */
const char *LXTIXOR_LEFTTORIGHT nea(int32_t channel);
/* ea in volts: count * 5.0 / 1024.0; the actions 2 and 3 return -777 scaled alike
 * (-3.7939453125); channels outside 0-3 give LXTIXOR_UNAVAILABLE_REAL without port access. */
double LXTIXOR_LEFTTORIGHT ead(int32_t channel);
/* The name of a channel as a fixed text ("E. analogique 0", "E. analogique 1", the two action
 * names, else ""). */
const char *LXTIXOR_LEFTTORIGHT nead(int32_t channel);
/* ead, stored in a library-owned real whose address is returned; the next pead overwrites it.
 * Register convention: the channel in EAX. */
const double *LXTIXOR_REGISTER pead(int32_t channel);

/* --- Analog output: one fictitious output, channel 0; writing does nothing --------------- */

/* The exported symbol sa(channel, value), parameters reversed: call sa() / lxtixor_sa(). */
int32_t LXTIXOR_LEFTTORIGHT lxtixor_sa_reversed(int32_t value, int32_t channel) __asm__("sa");
/* Always LXTIXOR_UNAVAILABLE. */
static inline int32_t lxtixor_sa(int32_t channel, int32_t value) { return lxtixor_sa_reversed(value, channel); }
/* "SA fictive" for channel 0, else "". Only the 16 bits of AX count (register convention). */
const char *LXTIXOR_REGISTER nsa(uint16_t channel);
/* The exported symbol sad(channel, value), parameters reversed: call sad() / lxtixor_sad(). */
double LXTIXOR_LEFTTORIGHT lxtixor_sad_reversed(double value, int32_t channel) __asm__("sad");
/* Always 0.0. */
static inline double lxtixor_sad(int32_t channel, double value) { return lxtixor_sad_reversed(value, channel); }
/* "SA fictive" for channel 0, else "" (all 32 bits count). */
const char *LXTIXOR_LEFTTORIGHT nsad(int32_t channel);
/* 2 for channel 0, else LXTIXOR_UNAVAILABLE. */
int32_t LXTIXOR_LEFTTORIGHT rsa(int32_t channel);
/* 2.0 for channel 0, else LXTIXOR_UNAVAILABLE_REAL. */
double LXTIXOR_LEFTTORIGHT rsad(int32_t channel);
/* sad(channel, *value) stored in a library-owned real whose address is returned; the next
 * psad overwrites it. *value is only read. Register convention: channel in EAX, value in EDX. */
const double *LXTIXOR_REGISTER psad(int32_t channel, const double *value);

/* --- Binary inputs (two fictitious ones, 0 and 1) and the four relays --------------------- */

/* 0 for input 0, 1 for input 1, else LXTIXOR_UNAVAILABLE. */
int32_t LXTIXOR_LEFTTORIGHT eb(int32_t channel);
/* "EB fictive 0", "EB fictive 1", else "". */
const char *LXTIXOR_LEFTTORIGHT neb(int32_t channel);
/* The exported symbol sb(relay, value), parameters reversed: call sb() / lxtixor_sb(). */
int32_t LXTIXOR_LEFTTORIGHT lxtixor_sb_reversed(int32_t value, int32_t relay) __asm__("sb");
/* Switches relay 0-3 on (value 1) or off (any other value) and returns relay * 100 + value
 * (2 port accesses; the other relays are driven to their last commanded states). Any other
 * relay number: LXTIXOR_UNAVAILABLE, nothing switched. */
static inline int32_t lxtixor_sb(int32_t relay, int32_t value) { return lxtixor_sb_reversed(value, relay); }
/* "relais A" to "relais D" for relays 0-3, else "". */
const char *LXTIXOR_LEFTTORIGHT nsb(int32_t relay);
/* The state last commanded by sb for relay 0-3 (1 on, 0 off; no port access), else
 * LXTIXOR_UNAVAILABLE. */
int32_t LXTIXOR_LEFTTORIGHT rsb(int32_t relay);

/* --- Identification ----------------------------------------------------------------------- */

/* "TIXOR en LPT1:" */
const char *titre(void);
/* "so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005" */
const char *detail(void);

/* --- stdcall variants: the same functions, arguments in the same order -------------------- */

int32_t LXTIXOR_STDCALL stdea(int32_t channel);
const char *LXTIXOR_STDCALL stdnea(int32_t channel); /* shares the buffer of nea */
double LXTIXOR_STDCALL stdead(int32_t channel);
const char *LXTIXOR_STDCALL stdnead(int32_t channel);
int32_t LXTIXOR_STDCALL stdsa(int32_t channel, int32_t value);
const char *LXTIXOR_STDCALL stdnsa(uint16_t channel); /* only the low 16 bits count */
double LXTIXOR_STDCALL stdsad(int32_t channel, double value);
const char *LXTIXOR_STDCALL stdnsad(int32_t channel);
double LXTIXOR_STDCALL stdrsad(int32_t channel);
int32_t LXTIXOR_STDCALL stdeb(int32_t channel);
const char *LXTIXOR_STDCALL stdneb(int32_t channel);
int32_t LXTIXOR_STDCALL stdsb(int32_t relay, int32_t value);
const char *LXTIXOR_STDCALL stdnsb(int32_t relay);
int32_t LXTIXOR_STDCALL stdrsb(int32_t relay);
const char *stdtitre(void);
const char *stddetail(void);

/* --- Real-argument variants ----------------------------------------------------------------
 * Every argument is a double, rounded to an integer under the calling thread's x87 rounding
 * mode and cut to its low 32 bits (eadouble and neadouble: to its low 16 bits, 0-65535); a NaN,
 * an infinity or a value beyond 64 bits becomes 0. Integer results come back as doubles.
 * eadouble gives volts (it calls ead), not counts. */

double LXTIXOR_LEFTTORIGHT eadouble(double channel);
const char *LXTIXOR_LEFTTORIGHT neadouble(double channel);
/* The exported symbol sadouble(channel, value), parameters reversed: call sadouble(). */
double LXTIXOR_LEFTTORIGHT lxtixor_sadouble_reversed(double value, double channel) __asm__("sadouble");
/* Always 0.0. */
static inline double lxtixor_sadouble(double channel, double value) { return lxtixor_sadouble_reversed(value, channel); }
const char *LXTIXOR_LEFTTORIGHT nsadouble(double channel);
double LXTIXOR_LEFTTORIGHT rsadouble(double channel);
double LXTIXOR_LEFTTORIGHT ebdouble(double channel);
const char *LXTIXOR_LEFTTORIGHT nebdouble(double channel);
/* The exported symbol sbdouble(relay, value), parameters reversed: call sbdouble(). */
double LXTIXOR_LEFTTORIGHT lxtixor_sbdouble_reversed(double value, double relay) __asm__("sbdouble");
/* sb on the rounded relay number and value: sbdouble(2.0, 1.0) switches relay 2 on, 201.0. */
static inline double lxtixor_sbdouble(double relay, double value) { return lxtixor_sbdouble_reversed(value, relay); }
const char *LXTIXOR_LEFTTORIGHT nsbdouble(double relay);
double LXTIXOR_LEFTTORIGHT rsbdouble(double relay);

/* The table names of the five two-argument functions, arguments in table order. */
#ifndef LXTIXOR_NO_MACROS
#define sa(channel, value) lxtixor_sa((channel), (value))
#define sad(channel, value) lxtixor_sad((channel), (value))
#define sb(relay, value) lxtixor_sb((relay), (value))
#define sadouble(channel, value) lxtixor_sadouble((channel), (value))
#define sbdouble(relay, value) lxtixor_sbdouble((relay), (value))
#endif

#ifdef __cplusplus
}
#endif

#endif
