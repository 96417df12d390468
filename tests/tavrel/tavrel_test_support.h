#ifndef CRV_TEST_TAVREL_TEST_SUPPORT_H
#define CRV_TEST_TAVREL_TEST_SUPPORT_H
/* Building Tavrel values in tests, and calling builtins that may fail.
 *
 * Values kept only in heap memory of the tests (a std::vector, a fixture
 * member, a std::function) are not seen by the collector, so the fixture
 * keeps it from collecting while a test runs; the collector's own tests do
 * not use it. */

#include <gc/gc.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "util/catch_point.h"
#include "util/crv_alloc_interface.h"
#include "tavrel/tavrel_builtins.h"
#include "tavrel/tavrel_core.h"
#include "util/thread_data.h"

namespace tavrel_test {

inline tvc_value I(intptr_t i) { return tvc_mk_icon(i); }
inline tvc_value S(const std::string& text) { return tvc_mk_scon_n(text.data(), text.size()); }
inline tvc_value D(double d) { return tvc_mk_rcon(d); }

inline tvc_value listOf(std::initializer_list<tvc_value> elements) {
  tvc_value list = tvc_mk_nil();
  for (auto it = elements.end(); it != elements.begin();) list = tvc_mk_cons(*--it, list);
  return list;
}

inline tvc_value structOf(unsigned ctor, std::initializer_list<tvc_value> slots) {
  return tvc_mk_box_arr(slots.size(), ctor, slots.begin());
}
inline tvc_value tupleOf(std::initializer_list<tvc_value> slots) { return structOf(0, slots); }
inline tvc_value arrayOf(std::initializer_list<tvc_value> slots) { return structOf(TVC_ARRAY_CTOR, slots); }

/* A record: its description in slot 1, then the fields. */
inline tvc_value recordOf(unsigned ctor, const record_description* description,
                          std::initializer_list<tvc_value> fields) {
  tvc_value record = tvc_mk_box_no_assign(fields.size() + 1, ctor);
  tvc_slots(record)[1] = (tvc_value)description;
  size_t i = 2;
  for (tvc_value field : fields) tvc_slots(record)[i++] = field;
  return record;
}

inline std::string text(tvc_value s) { return std::string(tvc_string_data(s), tvc_string_length(s)); }
inline double real(tvc_value r) { return tvc_unbox_real(r); }
inline intptr_t integer(tvc_value i) { return tvc_unbox_integer(i); }

inline void callBody(void* arg) { (*static_cast<const std::function<void()>*>(arg))(); }

/* Runs body under a catch point for the Tavrel target only: true when it
 * failed there. A throw to any other target would find no catch point. */
inline bool failsTvc(THREAD_DATA* threadData, const std::function<void()>& body) {
  return crv_run_protected(threadData, CRV_TARGET_TVC, CRV_KEEP_STAGE, callBody,
                           const_cast<std::function<void()>*>(&body)) != 0;
}

/* The record td bound to the calling thread while it lives. */
class BoundRecord {
 public:
  explicit BoundRecord(THREAD_DATA* td) {
    crv_runtime_start();
    previous_ = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, td);
  }
  ~BoundRecord() { pthread_setspecific(tvc_thread_data_key, previous_); }
  BoundRecord(const BoundRecord&) = delete;
  BoundRecord& operator=(const BoundRecord&) = delete;

 private:
  void* previous_;
};

class TavrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crv_alloc_interface.init(); /* starts the collector, knows this thread */
    GC_disable();
  }
  void TearDown() override { GC_enable(); }

  THREAD_DATA td_ = {};
};

}  // namespace tavrel_test

#endif
