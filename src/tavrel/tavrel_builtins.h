#ifndef CRV_TAVREL_BUILTINS_H
#define CRV_TAVREL_BUILTINS_H
/* The builtin functions of Tavrel code on its values (tavrel/tavrel_core.h).
 *
 * Three calling forms: boxptr_ names take the thread's record and boxed
 * arguments and give a boxed result; nobox_ names take the record and plain
 * arguments and give a plain result; plain names take no record, plain
 * integers and references. Boxed integers and booleans are words of value * 2
 * (false 0, true 2); positions are 1-based unless a name says Nth.
 *
 * A builtin fails by the long jump to the record's tvcJumper (value 1); the
 * plain names that can fail (arrayCreate, stringHashDjb2Mod) take the record
 * bound to the calling thread. Nothing is printed on a failure.
 *
 * Integer arithmetic wraps in 31 bits: every result lies in -2^30 ...
 * 2^30 - 1 (intMaxLit). A zero divisor fails. Conversions to an integer
 * (realInt, stringInt) fail for results outside that range.
 *
 * Global roots 0 to 1023: 0 to 8 are the record's localRoots (per thread),
 * 9 to 1023 the process-wide table x_tvc_GC_state; a root 0 is not set. The
 * collector scans both where the record lives in memory it scans (a stack,
 * static data, the collector's heap). */

#include "tavrel/tavrel_core.h"
#include "util/thread_data.h"

#define TVC_GLOBAL_ROOTS 1024
#define TVC_LOCAL_ROOTS 9

extern tvc_value x_tvc_GC_state[TVC_GLOBAL_ROOTS];
extern tvc_value* const tvc_GC_state;

/* ---------------------------------------------------------------- booleans */
tvc_value boxptr_boolNot(THREAD_DATA* threadData, tvc_value b);
tvc_value boxptr_boolAnd(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_boolOr(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_boolEq(THREAD_DATA* threadData, tvc_value a, tvc_value b);

/* ---------------------------------------------------------------- integers */
tvc_value boxptr_intAdd(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intSub(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intMul(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intDiv(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intMod(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intAbs(THREAD_DATA* threadData, tvc_value a);
tvc_value boxptr_intNeg(THREAD_DATA* threadData, tvc_value a);
tvc_value boxptr_intMin(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intMax(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intLt(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intLe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intEq(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intNe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intGe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intGt(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_intReal(THREAD_DATA* threadData, tvc_value a);
tvc_value intString(modelica_integer i);
tvc_value boxptr_intString(THREAD_DATA* threadData, tvc_value a);
/* The one-character string of a code 1 ... 255. */
tvc_value nobox_intStringChar(THREAD_DATA* threadData, modelica_integer code);
tvc_value boxptr_intStringChar(THREAD_DATA* threadData, tvc_value code);
modelica_integer intMaxLit(void);

/* ------------------------------------------------------------------- reals */
tvc_value boxptr_realAdd(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realSub(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realMul(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realDiv(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realNeg(THREAD_DATA* threadData, tvc_value a);
tvc_value boxptr_realAbs(THREAD_DATA* threadData, tvc_value a);
tvc_value boxptr_realMax(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realMin(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realPow(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realMod(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realLt(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realLe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realEq(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realNe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realGe(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realGt(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_realInt(THREAD_DATA* threadData, tvc_value a);
tvc_value boxptr_realString(THREAD_DATA* threadData, tvc_value a);
double realMaxLit(void);
/* "inf", "-inf", "NaN", else "%.16g" with ".0" after a text of digits only. */
tvc_value realString(double x);

/* ----------------------------------------------------------------- options */
tvc_value boxptr_isNone(THREAD_DATA* threadData, tvc_value option);
tvc_value boxptr_isSome(THREAD_DATA* threadData, tvc_value option);

/* ------------------------------------------------------------------- lists */
modelica_integer listLength(tvc_value list);
tvc_value boxptr_listLength(THREAD_DATA* threadData, tvc_value list);
tvc_value boxptr_listEmpty(THREAD_DATA* threadData, tvc_value list);
tvc_value boxptr_listHead(THREAD_DATA* threadData, tvc_value list);
tvc_value boxptr_listRest(THREAD_DATA* threadData, tvc_value list);
tvc_value boxptr_listGet(THREAD_DATA* threadData, tvc_value list, tvc_value position);
tvc_value boxptr_listNth(THREAD_DATA* threadData, tvc_value list, tvc_value position);
int listMember(tvc_value value, tvc_value list);
tvc_value boxptr_listMember(THREAD_DATA* threadData, tvc_value value, tvc_value list);
tvc_value boxptr_cons(THREAD_DATA* threadData, tvc_value head, tvc_value rest);
tvc_value listAppend(tvc_value first, tvc_value second);
tvc_value boxptr_listAppend(THREAD_DATA* threadData, tvc_value first, tvc_value second);
tvc_value listReverse(tvc_value list);
tvc_value boxptr_listReverse(THREAD_DATA* threadData, tvc_value list);
tvc_value listReverseInPlace(tvc_value list);
tvc_value boxptr_listReverseInPlace(THREAD_DATA* threadData, tvc_value list);
/* The list without its element at the 0-based position. */
tvc_value boxptr_listDelete(THREAD_DATA* threadData, tvc_value list, tvc_value position);
tvc_value listArray(tvc_value list);
tvc_value boxptr_listArray(THREAD_DATA* threadData, tvc_value list);

/* ------------------------------------------------------------------ arrays */
tvc_value boxptr_arrayGet(THREAD_DATA* threadData, tvc_value array, tvc_value position);
tvc_value boxptr_arrayNth(THREAD_DATA* threadData, tvc_value array, tvc_value position);
tvc_value arrayAdd(tvc_value array, tvc_value value);
tvc_value boxptr_arrayAdd(THREAD_DATA* threadData, tvc_value array, tvc_value value);
tvc_value arrayCopy(tvc_value array);
tvc_value boxptr_arrayCopy(THREAD_DATA* threadData, tvc_value array);
tvc_value arrayCreate(modelica_integer n, tvc_value value);
tvc_value arrayList(tvc_value array);
tvc_value boxptr_arrayList(THREAD_DATA* threadData, tvc_value array);

/* ----------------------------------------------------------------- strings */
tvc_value boxptr_stringLength(THREAD_DATA* threadData, tvc_value s);
modelica_integer stringHash(tvc_value s);
tvc_value boxptr_stringHash(THREAD_DATA* threadData, tvc_value s);
modelica_integer stringHashDjb2(tvc_value s);
tvc_value boxptr_stringHashDjb2(THREAD_DATA* threadData, tvc_value s);
modelica_integer stringHashDjb2Mod(tvc_value s, modelica_integer m);
tvc_value boxptr_stringHashDjb2Mod(THREAD_DATA* threadData, tvc_value s, tvc_value m);
modelica_integer stringHashSdbm(tvc_value s);
tvc_value boxptr_stringHashSdbm(THREAD_DATA* threadData, tvc_value s);
modelica_integer nobox_stringGet(THREAD_DATA* threadData, tvc_value s, modelica_integer position);
tvc_value boxptr_stringGet(THREAD_DATA* threadData, tvc_value s, tvc_value position);
tvc_value boxptr_stringGetStringChar(THREAD_DATA* threadData, tvc_value s, tvc_value position);
modelica_integer nobox_stringCharInt(THREAD_DATA* threadData, tvc_value s);
tvc_value boxptr_stringCharInt(THREAD_DATA* threadData, tvc_value s);
tvc_value boxptr_stringUpdateStringChar(THREAD_DATA* threadData, tvc_value s, tvc_value c, tvc_value position);
tvc_value boxptr_substring(THREAD_DATA* threadData, tvc_value s, tvc_value start, tvc_value stop);
tvc_value stringAppend(tvc_value a, tvc_value b);
tvc_value boxptr_stringAppend(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value stringAppendList(tvc_value list);
tvc_value stringDelimitList(tvc_value list, tvc_value delimiter);
tvc_value boxptr_stringDelimitList(THREAD_DATA* threadData, tvc_value list, tvc_value delimiter);
tvc_value stringListStringChar(tvc_value s);
int tvc_stringCompare(tvc_value a, tvc_value b);
tvc_value boxptr_stringCompare(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_stringEqual(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_stringEq(THREAD_DATA* threadData, tvc_value a, tvc_value b);
double nobox_stringReal(THREAD_DATA* threadData, tvc_value s);
tvc_value boxptr_stringReal(THREAD_DATA* threadData, tvc_value s);
modelica_integer nobox_stringInt(THREAD_DATA* threadData, tvc_value s);
tvc_value boxptr_stringInt(THREAD_DATA* threadData, tvc_value s);

/* ------------------------------------------------------------------ others */
void boxptr_print(THREAD_DATA* threadData, tvc_value s);
tvc_value boxptr_valueConstructor(THREAD_DATA* threadData, tvc_value value);
tvc_value boxptr_valueEq(THREAD_DATA* threadData, tvc_value a, tvc_value b);
tvc_value boxptr_equality(THREAD_DATA* threadData, tvc_value a, tvc_value b);
void boxptr_setGlobalRoot(THREAD_DATA* threadData, tvc_value index, tvc_value value);
tvc_value nobox_getGlobalRoot(THREAD_DATA* threadData, modelica_integer index);
tvc_value boxptr_getGlobalRoot(THREAD_DATA* threadData, tvc_value index);
/* The counter's value, then the counter + 1 (process-wide, from 0). */
modelica_integer tick(void);
/* Elapsed seconds since the first call (which returns 0.0), on the
 * monotonic clock. */
double tvc_clock(void);
/* Puts tvc_clock back to its state at load: the next call is a first call. */
void crv_tvc_clock_restart(void);
tvc_value setStackOverflowSignal(tvc_value value);
tvc_value referenceDebugString(void* reference);

#endif
