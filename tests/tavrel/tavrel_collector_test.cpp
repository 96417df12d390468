/* Tavrel values under a running collector: what a reference word alone
 * keeps alive, and what the global roots keep alive. */

#include <gc/gc.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include "util/crv_alloc_interface.h"
#include "tavrel/tavrel_builtins.h"
#include "tavrel/tavrel_core.h"

namespace {

const intptr_t CELLS = 100000;

/* Weak references: the collector clears a link when its object goes. The
 * links live in memory it does not scan, and hold the object hidden. */
struct WeakLinks {
  explicit WeakLinks(size_t n) : n(n), links((void**)calloc(n, sizeof(void*))) {}
  ~WeakLinks() {
    for (size_t i = 0; i < n; i++) {
      if (links[i]) GC_unregister_disappearing_link(&links[i]);
    }
    free(links);
  }
  void watch(size_t i, tvc_value v) {
    void* base = GC_base(tvc_untag_ptr(v));
    links[i] = (void*)GC_HIDE_POINTER(base);
    GC_general_register_disappearing_link(&links[i], base);
  }
  size_t alive() const {
    size_t count = 0;
    for (size_t i = 0; i < n; i++) count += links[i] != nullptr;
    return count;
  }
  size_t n;
  void** links;
};

/* Builds 0, 1, ..., n - 1 and watches every 1000th cell; no pointer to the
 * list stays behind in this frame. */
__attribute__((noinline)) tvc_value buildList(intptr_t n, WeakLinks* weak) {
  tvc_value list = tvc_mk_nil();
  for (intptr_t i = n - 1; i >= 0; i--) {
    list = tvc_mk_cons(tvc_mk_icon(i), list);
    if (i % 1000 == 0) weak->watch((size_t)(i / 1000), list);
  }
  return list;
}

/* Garbage that takes the place of anything the collector freed. */
__attribute__((noinline)) void churn(void) {
  for (int i = 0; i < 300000; i++) tvc_mk_cons(tvc_mk_icon(-1), tvc_mk_rcon(-1.0));
}

__attribute__((noinline)) void collect(void) {
  GC_gcollect();
  churn();
  GC_gcollect();
}

/* The list holds 0 ... n - 1 in order. */
::testing::AssertionResult intact(tvc_value list, intptr_t n) {
  intptr_t i = 0;
  for (; tvc_getheader(list) != TVC_NILHDR; list = tvc_slot(list, 2), i++) {
    if (tvc_getheader(list) != TVC_CONSHDR) return ::testing::AssertionFailure() << "cell " << i << " overwritten";
    if (tvc_slot(list, 1) != tvc_mk_icon(i)) return ::testing::AssertionFailure() << "head " << i << " changed";
  }
  if (i != n) return ::testing::AssertionFailure() << i << " cells instead of " << n;
  return ::testing::AssertionSuccess();
}

__attribute__((noinline)) void dropLists(WeakLinks* weak) {
  for (size_t i = 0; i < weak->n; i++) weak->watch(i, tvc_mk_cons(tvc_mk_icon(1), tvc_mk_nil()));
}

class TavrelCollector : public ::testing::Test {
 protected:
  void SetUp() override { crv_alloc_interface.init(); }
};

TEST_F(TavrelCollector, TheWeakLinksSeeObjectsGo) {
  /* Without this the tests below could pass with a collector that frees
   * nothing. */
  WeakLinks weak(1000);
  dropLists(&weak);
  collect();
  EXPECT_LT(weak.alive(), weak.n / 2);
}

TEST_F(TavrelCollector, AListReachableOnlyThroughAReferenceWordSurvives) {
  WeakLinks weak(CELLS / 1000);
  /* The one reference: address + 3, on this frame's stack. */
  tvc_value volatile list = buildList(CELLS, &weak);
  ASSERT_EQ((uintptr_t)list % sizeof(tvc_uint), 3u);
  collect();
  EXPECT_EQ(weak.alive(), weak.n);
  EXPECT_TRUE(intact(list, CELLS));
  EXPECT_EQ(listLength(list), CELLS);
}

__attribute__((noinline)) void rootLists(THREAD_DATA* td, WeakLinks* local, WeakLinks* global) {
  boxptr_setGlobalRoot(td, tvc_mk_icon(2), buildList(CELLS / 10, local));
  boxptr_setGlobalRoot(td, tvc_mk_icon(500), buildList(CELLS, global));
}

TEST_F(TavrelCollector, ValuesInTheGlobalRootsSurvive) {
  THREAD_DATA td = {}; /* on the stack, where the collector looks */
  WeakLinks local(CELLS / 10 / 1000), global(CELLS / 1000);
  rootLists(&td, &local, &global);
  collect();
  EXPECT_EQ(local.alive(), local.n);
  EXPECT_EQ(global.alive(), global.n);
  EXPECT_TRUE(intact(nobox_getGlobalRoot(&td, 2), CELLS / 10));
  EXPECT_TRUE(intact(nobox_getGlobalRoot(&td, 500), CELLS));

  boxptr_setGlobalRoot(&td, tvc_mk_icon(500), nullptr);
  boxptr_setGlobalRoot(&td, tvc_mk_icon(2), nullptr);
}

TEST_F(TavrelCollector, BuiltinResultsSurvive) {
  WeakLinks weak(CELLS / 1000);
  tvc_value volatile list = buildList(CELLS, &weak);
  tvc_value volatile reversed = listReverse(listReverse(list));
  tvc_value volatile appended = listAppend(list, tvc_mk_cons(tvc_mk_icon(CELLS), tvc_mk_nil()));
  tvc_value volatile array = listArray(list);
  list = nullptr;
  collect();
  EXPECT_TRUE(intact(reversed, CELLS));
  EXPECT_TRUE(intact(appended, CELLS + 1));
  EXPECT_TRUE(intact(arrayList(array), CELLS));
}

}  // namespace
