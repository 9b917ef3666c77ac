#pragma once
// Calling a bound command in this process, through the command table's own
// decoding and encoding, as a host would.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/json.h"
#include "shell/command_table.h"

namespace testing_support {

// One call with a JSON arguments object.
inline shell::Answer call_command(const std::string& name, const std::string& args = "{}") {
  const shell::CommandSpec* cmd = shell::find_command(name);
  if (cmd == nullptr) throw std::runtime_error("not bound: " + name);
  auto v = platform::json::parse(args);
  if (!v) throw std::runtime_error("bad test JSON: " + args);
  return shell::execute(*cmd, shell::CallInput{&*v, {}, {}});
}

// The answer's JSON, failing the test when the call failed.
inline std::string call_ok(const std::string& name, const std::string& args = "{}") {
  shell::Answer a = call_command(name, args);
  EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.body;
  return a.body;
}

// The error text, failing the test when the call succeeded.
inline std::string call_fails(const std::string& name, const std::string& args) {
  shell::Answer a = call_command(name, args);
  EXPECT_FALSE(a.ok) << name << " " << args << " answered " << a.body;
  return a.body;
}

}  // namespace testing_support
