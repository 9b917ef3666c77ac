#pragma once
// A table of repairs: each row names the repair, the text it is given and
// the text it must give back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace latex_tests {

struct RepairCase {
  std::function<std::string(std::string)> repair;
  std::string in;
  std::string out;
};

inline void expect_repairs(const std::vector<RepairCase>& cases) {
  for (const RepairCase& c : cases) EXPECT_EQ(c.repair(c.in), c.out) << c.in;
}

}  // namespace latex_tests
