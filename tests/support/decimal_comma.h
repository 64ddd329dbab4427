// A locale that writes numbers with a decimal comma, switched on for one test: one the
// system has, or else one compiled once per test program with localedef (the locale
// sources of the "locales" package) into a folder of the program's own, removed when the
// program ends.
#pragma once

#include <clocale>
#include <string>

namespace testsupport {

class DecimalCommaLocale {
 public:
  // Switches `category` (LC_ALL, LC_NUMERIC ...) of the whole program; the locale it had
  // comes back when the object goes.
  explicit DecimalCommaLocale(int category = LC_ALL);
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // True when printf now writes a decimal comma; false where no such locale is installed
  // and none could be made (the test then skips what needs one).
  bool active() const;
  // The locale's name, for messages ("" when none was switched on).
  const std::string& name() const { return name_; }

 private:
  int category_;
  std::string old_;
  std::string name_;
  bool pathSet_ = false;
  bool hadPath_ = false;
  std::string oldPath_;
};

}  // namespace testsupport
