/* A host written against lxtixor.h: it calls every one of the 45 exports by its table name,
 * arguments in table order, linked with -llxtixor and run under the simulator. The same file
 * is compiled as C99 and as C++ (host.cpp), by GCC and by Clang, at -O0 and -O2.
 *
 * A declaration with the wrong convention shows here as a wrong result (arguments swapped,
 * a channel not found in EAX) or as a crash (a stack removed twice or not at all). Where
 * swapped arguments would give the same answer (sa, sad, sadouble), the call still has to
 * come back with the stack intact for the rest of the host to run.
 *
 * The simulator's settings come from the environment: TIXOR_SIM_DATA (the data register at
 * load), TIXOR_SIM_CH0 and TIXOR_SIM_CH1 (the converter counts). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lxtixor.h"
#include "tixorsim.h"

static int failures;

static void check(int ok, const char *what, int line) {
  if (!ok) {
    fprintf(stderr, "host.c:%d: failed: %s\n", line, what);
    ++failures;
  }
}

#define CHECK(condition) check((condition) != 0, #condition, __LINE__)
#define CHECK_TEXT(call, text) check(strcmp((call), (text)) == 0, #call " == \"" text "\"", __LINE__)

static unsigned setting(const char *name) {
  const char *text = getenv(name);
  if (text == NULL) {
    fprintf(stderr, "host.c: %s is not set\n", name);
    exit(2);
  }
  return (unsigned)strtoul(text, NULL, 0);
}

static double volts(unsigned count) { return count * 5.0 / 1024.0; }

/* The relay lines D0-D3 right now; D4-D7 must be as the last converter read left them. */
static int relaylines(void) {
  int data = tixorsim_dataregister();
  CHECK((data & 0xF0) == 0x70);
  return data & 0x0F;
}

static void identification(void) {
  CHECK_TEXT(titre(), "TIXOR en LPT1:");
  CHECK_TEXT(detail(), "so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005");
  CHECK(stdtitre() == titre());
  CHECK(stddetail() == detail());
}

static void analoginputs(unsigned count0, unsigned count1) {
  CHECK(ea(0) == (int32_t)count0);
  CHECK(ea(1) == (int32_t)count1);
  CHECK(ea(4) == LXTIXOR_UNAVAILABLE);
  CHECK(stdea(1) == (int32_t)count1);
  CHECK(ead(0) == volts(count0));
  CHECK(ead(-1) == LXTIXOR_UNAVAILABLE_REAL);
  CHECK(stdead(1) == volts(count1));
  CHECK(*pead(1) == volts(count1)); /* the channel travels in EAX */
  CHECK(*pead(9) == LXTIXOR_UNAVAILABLE_REAL);
  CHECK(pead(0) == pead(1));
  CHECK(eadouble(0.5) == volts(count0));     /* rounds to channel 0 */
  CHECK(eadouble(65537.0) == volts(count1)); /* low 16 bits: channel 1 */

  const char *name = nea(0);
  CHECK_TEXT(name, "CAN voie 0");
  CHECK(nea(1) == name);
  CHECK_TEXT(name, "CAN voie 1");
  CHECK(stdnea(3) == name);
  CHECK_TEXT(name, "R\xE9initialisation"); /* ISO-8859-1 */
  CHECK_TEXT(nea(7), "");
  CHECK_TEXT(nead(0), "E. analogique 0");
  CHECK_TEXT(stdnead(1), "E. analogique 1");
  CHECK_TEXT(neadouble(65536.0), "E. analogique 0");
  CHECK_TEXT(neadouble(-1.0), "");
}

static void analogoutputs(void) {
  const double value = 1.5;
  CHECK(sa(0, 100) == LXTIXOR_UNAVAILABLE);
  CHECK(lxtixor_sa(0, 100) == LXTIXOR_UNAVAILABLE);
  CHECK(stdsa(0, 5) == LXTIXOR_UNAVAILABLE);
  CHECK(sad(0, 3.5) == 0.0);
  CHECK(lxtixor_sad(7, -1.0) == 0.0);
  CHECK(stdsad(0, 3.5) == 0.0);
  CHECK(sadouble(0.0, 3.5) == 0.0);
  CHECK(lxtixor_sadouble(1.0, 2.0) == 0.0);
  CHECK_TEXT(nsa(0), "SA fictive"); /* the channel travels in AX */
  CHECK_TEXT(nsa(1), "");
  CHECK_TEXT(stdnsa(0), "SA fictive");
  CHECK_TEXT(nsad(0), "SA fictive");
  CHECK_TEXT(nsad(65536), "");
  CHECK_TEXT(stdnsad(1), "");
  CHECK_TEXT(nsadouble(0.0), "SA fictive");
  CHECK(rsa(0) == 2);
  CHECK(rsa(1) == LXTIXOR_UNAVAILABLE);
  CHECK(rsad(0) == 2.0);
  CHECK(stdrsad(1) == LXTIXOR_UNAVAILABLE_REAL);
  CHECK(rsadouble(0.4) == 2.0);
  CHECK(rsadouble(1.5) == LXTIXOR_UNAVAILABLE_REAL);

  const double *result = psad(3, &value); /* channel in EAX, address in EDX */
  CHECK(result != NULL && result != &value);
  CHECK(*result == 0.0);
  CHECK(value == 1.5);
  CHECK(psad(0, &value) == result);
}

static void binary(void) {
  CHECK(eb(0) == 0);
  CHECK(eb(1) == 1);
  CHECK(eb(2) == LXTIXOR_UNAVAILABLE);
  CHECK(stdeb(1) == 1);
  CHECK(ebdouble(1.0) == 1.0);
  CHECK(ebdouble(2.0) == LXTIXOR_UNAVAILABLE_REAL);
  CHECK_TEXT(neb(1), "EB fictive 1");
  CHECK_TEXT(stdneb(0), "EB fictive 0");
  CHECK_TEXT(nebdouble(1.0), "EB fictive 1");
  CHECK_TEXT(nsb(0), "relais A");
  CHECK_TEXT(stdnsb(3), "relais D");
  CHECK_TEXT(nsbdouble(1.0), "relais B");
  CHECK_TEXT(nsb(4), "");

  /* Swapped arguments would switch another relay and answer 102, 110, 103. */
  CHECK(rsb(2) == 0);
  CHECK(sb(2, 1) == 201);
  CHECK(relaylines() == 0x4);
  CHECK(rsb(2) == 1);
  CHECK(rsb(1) == 0);
  CHECK(stdsb(1, 1) == 101);
  CHECK(relaylines() == 0x6);
  CHECK(stdrsb(1) == 1);
  CHECK(sbdouble(3.0, 1.0) == 301.0);
  CHECK(relaylines() == 0xE);
  CHECK(rsbdouble(3.0) == 1.0);
  CHECK(lxtixor_sb(2, 0) == 200);
  CHECK(relaylines() == 0xA);
  CHECK(lxtixor_sbdouble(1.0, 0.0) == 100.0);
  CHECK(relaylines() == 0x8);
  CHECK(sb(4, 1) == LXTIXOR_UNAVAILABLE);
  CHECK(relaylines() == 0x8);
  CHECK(rsb(-1) == LXTIXOR_UNAVAILABLE);
}

/* Last, as they change the lines that the relay checks look at. */
static void actions(unsigned found) {
  CHECK(ea(LXTIXOR_RESTORE_PRINTER) == LXTIXOR_UNAVAILABLE);
  CHECK(tixorsim_dataregister() == (int)found);
  CHECK(ead(LXTIXOR_REINITIALISE) == LXTIXOR_UNAVAILABLE * 5.0 / 1024.0);
  CHECK(tixorsim_dataregister() == (int)((found & 0x0F) | 0xB0));
}

#ifdef __cplusplus
int nomacros_check(); /* nomacros.cpp, in the C++ host only */
#endif

int main(void) {
  const unsigned found = setting("TIXOR_SIM_DATA");
  identification();
  analoginputs(setting("TIXOR_SIM_CH0"), setting("TIXOR_SIM_CH1"));
  analogoutputs();
  binary();
  actions(found);
#ifdef __cplusplus
  CHECK(nomacros_check() == 1);
#endif
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("every export answered as expected\n");
  return 0;
}
