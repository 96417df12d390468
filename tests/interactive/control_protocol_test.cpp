/*
 * Checks the text side of the control protocol on fixed inputs, with no socket or server. Received
 * bytes go through ControlInput, which cuts them into message texts; parseControlMessage splits
 * one such text into operation, sequence and attributes, and the remaining parsers take attribute
 * texts or single numbers. Bad input comes back as error texts or refusal values in the results,
 * and many of those texts are compared word for word. Apart from ControlInput, which holds bytes
 * between receives, the cases share no state.
 */
#include "interactive/control_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the last "end" closes a message: "start#1#endpause#2#end" is one start whose attributes are
// "endpause#2", since cutting a receive into messages is left to ControlInput. The order of the
// checks shows too: "foo#1#end" is told of the missing attribute separator, and "foo#1#x#end" of
// the unknown operation.
TEST(ControlProtocol, MessagesSplitIntoOperationSequenceAndAttributesOrAnError) {
  const std::string big(1024, 'a');
  const struct {
    std::string text, error, operation, sequence, attributes;
  } cases[] = {
      {"start#1#end", "", "start", "1", ""},
      {"start#1#endpause#2#end", "", "start", "1", "endpause#2"},
      {"setfilter#6#V1:p2#E1#end", "", "setfilter", "6", "V1:p2#E1"},
      {"changetime#3#abc#end", "", "changetime", "3", "abc"},
      {"pause#7", "Error: Missing 'end' string at the end of the message", "", "", ""},
      {"pause", "Error: Missing '#' symbol to separate tokens from end", "", "", ""},
      {big, "Error: Missing '#' symbol to separate tokens from end", "", "", ""},
      {"pause#end", "Error: Missing '#' symbol to separate operation from sequence number", "", "", ""},
      {"changetime#3#end", "Error: Missing '#' symbol to separate sequence number from attribute", "", "", ""},
      {"foo#1#end", "Error: Missing '#' symbol to separate sequence number from attribute", "", "", ""},
      {"foo#1#x#end", "Error: Unknown operation [please view documentation]", "", "", ""},
      {"stop#9#ignored#end", "", "stop", "9", "ignored"},
  };
  for (const auto& c : cases) {
    const ControlMessage m = parseControlMessage(c.text);
    EXPECT_EQ(m.error, c.error) << c.text.substr(0, 40);
    // The other fields are compared only for a message that parsed, so the empty strings in the
    // error rows are fillers.
    if (!c.error.empty()) continue;
    EXPECT_EQ(m.operation, c.operation);
    EXPECT_EQ(m.sequence, c.sequence);
    EXPECT_EQ(m.attributes, c.attributes);
  }
}

TEST(ControlProtocol, EveryMessageOfAReceiveIsTakenInOrderAndACutOneWaitsForItsRest) {
  using Texts = std::vector<std::string>;
  const std::string x1024(1024, 'x');
  // The full flag decides about an unfinished tail. After a receive that was not full, "pause#7"
  // is handed out at once; after a full one it waits for the next bytes. Waiting is bounded by
  // 1024 bytes: 1013 'y' held back plus 100 more make 1113, given out as one text of 1024 and one
  // of 89 plus "#end". Rows with a zero byte pass the length, as the string would otherwise end
  // there.
  const struct {
    Texts receives;    /* the bytes of successive receives */
    std::vector<bool> full; /* whether each receive took its most */
    Texts messages;    /* everything taken, in order */
  } cases[] = {
      {{"start#1#end"}, {false}, {"start#1#end"}},
      {{"start#1#endpause#2#endstop#3#end"}, {false}, {"start#1#end", "pause#2#end", "stop#3#end"}},
      {{"start#1#end\npause#2#end\r\n"}, {false}, {"start#1#end", "pause#2#end"}},
      {{std::string("start#1#end\0pause#2#end\0", 24)}, {false}, {"start#1#end", "pause#2#end"}},
      {{std::string("pause#7\0start#8#end", 19)}, {false}, {"pause#7", "start#8#end"}},
      {{"start#1#endpause#7"}, {false}, {"start#1#end", "pause#7"}},
      {{"start#1#endchangetime#2#0.", "5#endstop#3#end"}, {true, false},
       {"start#1#end", "changetime#2#0.5#end", "stop#3#end"}},
      {{"start#1#endpa", "use#2#e", "nd"}, {true, true, false}, {"start#1#end", "pause#2#end"}},
      {{x1024, "pause#2#end"}, {true, false}, {x1024, "pause#2#end"}},
      {{x1024, std::string(476, 'x') + "#end"}, {true, false}, {x1024, std::string(476, 'x') + "#end"}},
      {{"start#1#end" + std::string(1013, 'y'), std::string(100, 'y') + "#end"}, {true, false},
       {"start#1#end", std::string(1024, 'y'), std::string(89, 'y') + "#end"}},
      {{"  ", "\n"}, {false, false}, {}},
      {{"#end#end"}, {false}, {"#end", "#end"}},
  };
  for (const auto& c : cases) {
    // A new input for each case, because held bytes would run into the next one.
    ControlInput input(1024);
    Texts got;
    for (size_t k = 0; k < c.receives.size(); ++k)
      for (const std::string& m : input.take(c.receives[k], c.full[k])) got.push_back(m);
    EXPECT_EQ(got, c.messages) << c.receives[0].substr(0, 40);
    // The last receive of each case is not full, so nothing may be left over.
    EXPECT_TRUE(input.finish().empty());
  }
  /* A cut text the client never completes is still taken once no byte can
   * come any more. */
  ControlInput input(1024);
  EXPECT_EQ(input.take("start#1#endpause#2", true), Texts{"start#1#end"});
  EXPECT_EQ(input.finish(), Texts{"pause#2"});
}

TEST(ControlProtocol, NumbersArePartsOfTheWholeText) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{" 0.5", true, 0.5}, {"0.5 ", false, 0}, {"1e-3", true, 1e-3}, {"-.25", true, -0.25},
               {"nan", false, 0},   {"inf", false, 0},  {"0x10", false, 0},  {"", false, 0},
               {"1e", false, 0},    {"2.5x", false, 0}, {"+3", true, 3},     {"1e999", false, 0},
               {"-1e999", false, 0}, {"1.8e308", false, 0}, {"1.7e308", true, 1.7e308}, {"1e-999", true, 0}};
  // A leading blank is accepted and a trailing one is not. Overflow such as 1e999 is refused,
  // while 1e-999 underflows to an accepted 0.
  for (const auto& c : cases) {
    // No row expects -99, so a parser that reports success without storing a value fails the
    // comparison.
    double v = -99;
    EXPECT_EQ(parseWholeDouble(c.text, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  const struct {
    const char* text;
    int port;
  } ports[] = {{"0", 0}, {"65536", 0}, {"x", 0}, {"1", 1}, {"65535", 65535}, {" 80", 0}, {"80 ", 0}, {"", 0}};
  // Zero is the refusal value, so "0" and "x" give the same result. Unlike the doubles above, a
  // port may not have a leading blank.
  for (const auto& p : ports) EXPECT_EQ(parsePort(p.text), p.port) << '"' << p.text << '"';
}

TEST(ControlProtocol, ClientAddressesMustBeNumericLoopbackWithAPort) {
  const struct {
    const char* attributes;
    bool acceptable;
    size_t errors;
  } cases[] = {{"127.0.0.1#10500", true, 0},   {"127.9.8.7#1", true, 0},      {"127.0.0.1#0", false, 1},
               {"127.0.0.1#65536", false, 1},  {"127.0.0.1#x", false, 1},     {"10.0.0.1#10500", false, 1},
               {"localhost#10500", false, 1},  {"0.0.0.0#10500", false, 1},   {"127.0.0.1", true, 2}};
  // The two results are separate: a refused address gives one error, but a text without separators
  // gives two and still counts as acceptable, with an empty ip and port 0. The acceptable flag
  // alone therefore does not mean there is an address to connect to.
  for (const auto& c : cases) {
    const ClientAddress a = parseClientAddress(c.attributes);
    EXPECT_EQ(a.acceptable, c.acceptable) << c.attributes;
    EXPECT_EQ(a.errors.size(), c.errors) << c.attributes;
  }
  const ClientAddress missing = parseClientAddress("127.0.0.1");
  EXPECT_EQ(missing.errors[0], "Error: Missing '#' symbol to separate ip from parameter");
  EXPECT_EQ(missing.errors[1], "Error: Missing '#' symbol to separate port from parameter");
  EXPECT_EQ(missing.ip, "");
  EXPECT_EQ(missing.port, 0);
}

TEST(ControlProtocol, ChangeValueItemsAndFilters) {
  // Each item carries its own error, so the bad Y and "Z=1 " leave R and X usable and the
  // request's own error empty. X passes because names are not looked up here.
  ChangeValueRequest r = parseChangeValue("0.5#R=2.5:X=1:Y:Z=1 ");
  EXPECT_EQ(r.error, "");
  EXPECT_DOUBLE_EQ(r.time, 0.5);
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.items[0].name, "R");
  EXPECT_DOUBLE_EQ(r.items[0].value, 2.5);
  EXPECT_EQ(r.items[1].error, "");
  EXPECT_EQ(r.items[2].error, "Error: Missing '=' between name and value");
  EXPECT_EQ(r.items[3].error, "Error: The value is not a valid double value");
  // Without a readable time the request as a whole fails, which is reported in its own error
  // instead of an item's.
  EXPECT_EQ(parseChangeValue("0.5").error, "Error: Missing '#' symbol to separate time from parameter");
  EXPECT_EQ(parseChangeValue("0.5 #R=1").error, "Error: The time value is not a valid double value");
  EXPECT_EQ(parseChangeValue("1e999#R=1").error, "Error: The time value is not a valid double value");
  r = parseChangeValue("0.5#R=1e999:E1=-1e400");
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].error, "Error: The value is not a valid double value");
  EXPECT_EQ(r.items[1].error, "Error: The value is not a valid double value");

  FilterRequest f = parseFilter("V1:p2#E1");
  EXPECT_EQ(f.variables, (std::vector<std::string>{"V1", "p2"}));
  EXPECT_EQ(f.parameters, (std::vector<std::string>{"E1"}));
  // Without a '#' the whole text is taken as parameters, not as variables.
  f = parseFilter("E1");
  EXPECT_TRUE(f.variables.empty());
  EXPECT_EQ(f.parameters, (std::vector<std::string>{"E1"}));
}

}  // namespace
