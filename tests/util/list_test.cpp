/*
 * Exercises a linked list that stores copies of fixed-size items, from pushes and pops at its ends
 * to the errors it throws on misuse. The fixture binds a thread record, through which those errors
 * travel, and makes a fresh list of longs for each test. Tests change the list through push or the
 * list calls themselves, then compare its contents by way of items(), its length and its first and
 * last pointers.
 */
#include "util/list.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"

namespace {

/* List operations throw through the record bound to the thread. */
class ListTest : public ::testing::Test {
 protected:
  THREAD_DATA threadData{};
  void* previous = nullptr;
  LIST* list = nullptr;
  void SetUp() override {
    crv_runtime_start();
    // Whatever record was bound before is kept so that TearDown can put it back; threadData dies
    // with the fixture and must not stay bound.
    previous = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, &threadData);
    list = allocList(sizeof(long));
  }
  void TearDown() override {
    // The list is freed while the record is still bound, because a list operation that fails needs
    // it to throw.
    freeList(list);
    pthread_setspecific(tvc_thread_data_key, previous);
  }
  // Passing the address of the parameter v works only because the list copies the item during the
  // call.
  void push(long v, bool front) {
    if (front) listPushFront(list, &v);
    else listPushBack(list, &v);
  }
  std::vector<long> items() {
    std::vector<long> out;
    // An empty list must return here, since listFirstNode throws on one instead of giving null.
    if (listLen(list) == 0) return out;
    for (LIST_NODE* n = listFirstNode(list); n; n = listNextNode(n)) out.push_back(*(long*)listNodeData(n));
    return out;
  }
};

TEST_F(ListTest, PushesCopiesAtBothEndsAndPopsFromTheFront) {
  long v = 2;
  listPushBack(list, &v);
  v = 99; /* the list holds its own copy */
  push(3, false);
  push(1, true);
  push(0, true);
  EXPECT_EQ(items(), (std::vector<long>{0, 1, 2, 3}));
  EXPECT_EQ(listLen(list), 4);
  EXPECT_EQ(*(long*)listFirstData(list), 0);
  EXPECT_EQ(*(long*)listLastData(list), 3);

  listPopFront(list);
  listPopFront(list);
  listPopFront(list);
  EXPECT_EQ(items(), (std::vector<long>{3}));
  // With one node left, both ends must point to it.
  EXPECT_EQ(list->first, list->last);
  listPopFront(list);
  EXPECT_EQ(listLen(list), 0);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr); /* cleared with the last node */
  listPopFront(list);              /* empty: nothing happens */
  EXPECT_EQ(listLen(list), 0);

  /* a list emptied by popping grows again at both ends */
  push(7, false);
  push(6, true);
  EXPECT_EQ(items(), (std::vector<long>{6, 7}));
  listClear(list);
  EXPECT_EQ(listLen(list), 0);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr);
  // A push to the front of a cleared list has to set last too, which the read below goes through.
  push(8, true);
  EXPECT_EQ(*(long*)listLastData(list), 8);
}

TEST_F(ListTest, ItemsOfAnySizeAreCopiedWhole) {
  struct Item {
    double a;
    // The text is twelve characters and a NUL, so it fills the array and a copy cut short inside
    // it would show.
    char text[13];
  };
  LIST* items = allocList(sizeof(Item));
  Item in = {2.5, "twelve chars"};
  listPushBack(items, &in);
  in.a = 0.0;
  Item* out = (Item*)listFirstData(items);
  EXPECT_EQ(out->a, 2.5);
  EXPECT_STREQ(out->text, "twelve chars");
  EXPECT_NE((void*)out, (void*)&in);
  freeList(items);
}

/* Ignored: nothing thrown, nothing printed, and another list left alone.
 * Popping an empty list leaves it empty and usable. */
TEST_F(ListTest, NullListsAreIgnoredWhereAllowed) {
  LogCapture log;
  // The fixture's list holds items during the null calls, so any stray effect on it would be seen.
  push(1, false);
  push(2, false);
  std::string message;
  EXPECT_FALSE(crvThrows(&threadData, [] {
    freeList(nullptr);
    listClear(nullptr);
    listPopFront(nullptr);
  }, &message)) << message;
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(items(), (std::vector<long>{1, 2}));

  listClear(list);
  EXPECT_FALSE(crvThrows(&threadData, [&] { listPopFront(list); }, &message)) << message;
  EXPECT_EQ(listLen(list), 0);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr);
  EXPECT_EQ(log.text(), "");
  push(3, false);
  EXPECT_EQ(items(), (std::vector<long>{3}));
  EXPECT_EQ(list->first, list->last);
}

TEST_F(ListTest, MisuseThrowsItsMessage) {
  // The name is for the table below: the fixture's list has had no pushes, and its cases rely on
  // that.
  LIST* empty = list;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"push front to no list", [] { long v = 1; listPushFront(nullptr, &v); }, "invalid list-pointer"},
      {"push back to no list", [] { long v = 1; listPushBack(nullptr, &v); }, "invalid list-pointer"},
      {"length of no list", [] { listLen(nullptr); }, "invalid list-pointer"},
      {"first data of no list", [] { listFirstData(nullptr); }, "invalid list-pointer"},
      {"last data of no list", [] { listLastData(nullptr); }, "invalid list-pointer"},
      {"first node of no list", [] { listFirstNode(nullptr); }, "invalid list-pointer"},
      {"first data of an empty list", [&] { listFirstData(empty); }, "empty list"},
      {"last data of an empty list", [&] { listLastData(empty); }, "empty list"},
      {"first node of an empty list", [&] { listFirstNode(empty); }, "invalid fist list-pointer"},
      {"next of no node", [] { listNextNode(nullptr); }, "invalid list-node"},
      {"data of no node", [] { listNodeData(nullptr); }, "invalid list-node"},
      {"data of a node without data", [] { LIST_NODE n = {nullptr, nullptr}; listNodeData(&n); }, "invalid data node"},
  };
  // Three kinds of misuse are told apart by message: no list or node at all, an empty list, and a
  // node whose data pointer is null. Messages are compared whole, so a change of wording in the
  // list code has to be made here too.
  LogCapture log;
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(crvThrows(&threadData, c.call, &message)) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // The refused reads must leave the list as it was.
  EXPECT_EQ(listLen(empty), 0);
}

}  // namespace
