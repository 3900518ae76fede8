// Printing, fatal errors, formatting and the path helpers every marrow file uses.
#pragma once
#include <cstdarg>
#include <string>

#define MARROW_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace marrow {

// Formats and hands the text to the host's print; standard output without one. No newline added.
void Print(const char *fmt, ...) MARROW_PRINTF(1, 2);
// "Marrow :" and the text to the host's fatal; without one, standard error and abort.
[[noreturn]] void Fatal(const char *fmt, ...) MARROW_PRINTF(1, 2);

// Formats without truncation; a formatting failure gives the empty string.
std::string Format(const char *fmt, ...) MARROW_PRINTF(1, 2);
std::string VFormat(const char *fmt, va_list args);

// Upper case (C locale) with '\' turned into '/'; null gives "".
std::string NormalizePath(const char *text);
// Drops a three-letter extension (".xyz" at the end of a text longer than three characters).
std::string StripExtension(const std::string &text);
// Up to and including the last '/' or '\'; "" without one.
std::string DirectoryOf(const std::string &text);
// Every byte upper-cased (C locale).
std::string UpperCase(const std::string &text);

// Copies text into out with its terminator, cut to capacity - 1 characters; nothing when
// out is null or capacity is below 1.
void CopyString(char *out, int capacity, const char *text);

}  // namespace marrow
