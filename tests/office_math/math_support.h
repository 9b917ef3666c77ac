#pragma once
// Small builders for the Office Math tests: runs as the export writes them,
// and formulas wrapped as a Word part holds them.

#include <string>
#include <string_view>

namespace math_support {

inline constexpr std::string_view kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A run as written: plain, or upright.
inline std::string R(std::string_view t) { return "<m:r><m:t>" + std::string(t) + "</m:t></m:r>"; }
inline std::string U(std::string_view t) {
  return "<m:r><m:rPr><m:nor /></m:rPr><m:t>" + std::string(t) + "</m:t></m:r>";
}

// Office Math content inside an `m:oMath` that declares the math and word
// namespaces.
inline std::string omath(std::string_view inner) {
  return "<m:oMath xmlns:m=\"" + std::string(kMathNs) + "\" xmlns:w=\"" + std::string(kWordNs) + "\">" +
         std::string(inner) + "</m:oMath>";
}

}  // namespace math_support
