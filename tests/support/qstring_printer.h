// Lets a failed expectation on a QString show its text, not its UTF-16 units.
#ifndef TESSALINE_TESTS_SUPPORT_QSTRING_PRINTER_H_
#define TESSALINE_TESTS_SUPPORT_QSTRING_PRINTER_H_

#include <QString>
#include <ostream>

// Found by argument-dependent lookup: QString lives in the global namespace.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

#endif  // TESSALINE_TESTS_SUPPORT_QSTRING_PRINTER_H_
