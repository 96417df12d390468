/*
 * Checks the parsers for control messages from the outside in: first the split of a whole message
 * into operation, sequence number and attributes, then the numbers, client addresses, value
 * changes and filters found in the attributes. The parsers report errors as texts or flags in
 * their results, so the tables pair each input with the expected error and parts. An empty error
 * text means success.
 */
#include "simulation/control_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the final "#end" closes a message, so "start#1#endpause#2#end" keeps "endpause#2" as
// attributes. start may come without attributes, changetime may not. The operation name is judged
// after the split: "foo#1#end" is reported for its missing separator, "foo#1#x#end" as unknown.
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
    // The text is cut to 40 characters to keep the 1024-character case readable in a failure.
    EXPECT_EQ(m.error, c.error) << c.text.substr(0, 40);
    // The parts are compared for accepted messages only; a failed parse promises nothing about
    // them here.
    if (!c.error.empty()) continue;
    EXPECT_EQ(m.operation, c.operation);
    EXPECT_EQ(m.sequence, c.sequence);
    EXPECT_EQ(m.attributes, c.attributes);
  }
}

// The whole text must be a number: trailing characters, even a blank, are refused, while a leading
// blank is accepted. nan, inf and hexadecimal are refused although strtod would take them.
TEST(ControlProtocol, NumbersArePartsOfTheWholeText) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{" 0.5", true, 0.5}, {"0.5 ", false, 0}, {"1e-3", true, 1e-3}, {"-.25", true, -0.25},
               {"nan", false, 0},   {"inf", false, 0},  {"0x10", false, 0},  {"", false, 0},
               {"1e", false, 0},    {"2.5x", false, 0}, {"+3", true, 3}};
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(parseWholeDouble(c.text, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  // Ports are stricter than doubles and refuse a leading blank too. 0 stands for failure, so the
  // valid range is 1 to 65535.
  const struct {
    const char* text;
    int port;
  } ports[] = {{"0", 0}, {"65536", 0}, {"x", 0}, {"1", 1}, {"65535", 65535}, {" 80", 0}, {"80 ", 0}, {"", 0}};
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
  for (const auto& c : cases) {
    const ClientAddress a = parseClientAddress(c.attributes);
    EXPECT_EQ(a.acceptable, c.acceptable) << c.attributes;
    EXPECT_EQ(a.errors.size(), c.errors) << c.attributes;
  }
  // Without any '#' both separators are reported and ip and port stay empty and 0, yet acceptable
  // is true; callers have to look at errors as well.
  const ClientAddress missing = parseClientAddress("127.0.0.1");
  EXPECT_EQ(missing.errors[0], "Error: Missing '#' symbol to separate ip from parameter");
  EXPECT_EQ(missing.errors[1], "Error: Missing '#' symbol to separate port from parameter");
  EXPECT_EQ(missing.ip, "");
  EXPECT_EQ(missing.port, 0);
}

TEST(ControlProtocol, ChangeValueItemsAndFilters) {
  // Each item is judged by itself: a bad one keeps its place with its own error, and the request
  // as a whole still has none. "Z=1 " fails because of the trailing blank.
  ChangeValueRequest r = parseChangeValue("0.5#R=2.5:X=1:Y:Z=1 ");
  EXPECT_EQ(r.error, "");
  EXPECT_DOUBLE_EQ(r.time, 0.5);
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.items[0].name, "R");
  EXPECT_DOUBLE_EQ(r.items[0].value, 2.5);
  EXPECT_EQ(r.items[1].error, "");
  EXPECT_EQ(r.items[2].error, "Error: Missing '=' between name and value");
  EXPECT_EQ(r.items[3].error, "Error: The value is not a valid double value");
  EXPECT_EQ(parseChangeValue("0.5").error, "Error: Missing '#' symbol to separate time from parameter");
  EXPECT_EQ(parseChangeValue("0.5 #R=1").error, "Error: The time value is not a valid double value");

  FilterRequest f = parseFilter("V1:p2#E1");
  EXPECT_EQ(f.variables, (std::vector<std::string>{"V1", "p2"}));
  EXPECT_EQ(f.parameters, (std::vector<std::string>{"E1"}));
  // Without a '#' the text is taken as the parameter list, not as variables.
  f = parseFilter("E1");
  EXPECT_TRUE(f.variables.empty());
  EXPECT_EQ(f.parameters, (std::vector<std::string>{"E1"}));
}

}  // namespace
