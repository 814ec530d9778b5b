// Names of parameterised tests. Every parameter type of a table has a
// PrintTo that prints it briefly; the test names come from the same text, or
// from the case's own name field, so that a test list reads like the table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tembra::test {

// Letters and digits are kept; every other run of characters becomes one '_'
// ("offset 3, width 5" gives "offset_3_width_5", "l1-fl1" gives "l1_fl1"),
// except that the sign of a negative number is spelt "minus".
inline std::string identifier(const std::string& text) {
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::string name;
  bool gap = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool sign = c == '-' && (i == 0 || !alnum(text[i - 1])) && i + 1 < text.size() &&
                      std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (!alnum(c) && !sign) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    gap = sign;
    name += sign ? "minus" : std::string(1, c);
  }
  return name.empty() ? "none" : name;
}

// Names each test after its parameter's printed form.
struct PrintedName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return identifier(::testing::PrintToString(info.param));
  }
};

// Names each test after the `name` field of its case.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return identifier(info.param.name);
  }
};

}  // namespace tembra::test
