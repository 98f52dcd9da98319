// The messages of the input/output errors and the two report formats.
//
// Character set: the reports go to a terminal or a log, which today expect UTF-8, so the
// accented letters of the messages are written in UTF-8 ("Accès" is 41 63 63 C3 A8 73).
// The texts that the exported functions return to hosts are a different matter: they stay
// ISO-8859-1 bytes (api/). Nothing here depends on the locale, and loading the library does
// not change it.
#include "failure/failure.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace lxtixor {
namespace {

// A bounded text being built: appends stop silently at the capacity, which is how the
// exception report is cut to its first 1023 bytes.
struct Text {
  char *data;
  size_t capacity;
  size_t length;

  void append(const char *text, size_t count) {
    size_t room = capacity - length;
    if (count > room) count = room;
    memcpy(data + length, text, count);
    length += count;
  }
  void append(const char *text) { append(text, strlen(text)); }
};

constexpr char hex_digits[] = "0123456789ABCDEF";

// Eight upper-case hexadecimal digits with leading zeros.
void write_hex8(char *out, const void *address) {
  uintptr_t value = reinterpret_cast<uintptr_t>(address);
  for (int i = 7; i >= 0; --i) {
    out[i] = hex_digits[value & 0xF];
    value >>= 4;
  }
}

// Decimal digits of a signed number, written so that the last digit lands just before `end`;
// returns the first character written.
char *write_decimal_backwards(char *end, int32_t number) {
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  char *p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *--p = '-';
  return p;
}

// The file name of the loaded object that holds `address`, without its directories, at most
// 4095 characters; "<unknown>" where there is no such object or it has no name.
void append_module_name(Text &report, const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    report.append("<unknown>");
    return;
  }
  const char *name = info.dli_fname;
  if (const char *slash = strrchr(name, '/')) name = slash + 1;
  size_t length = strnlen(name, 4095);
  report.append(name, length);
}

void write_all(const char *data, size_t length) {
  // One write call, as the report format promises; a failure here has nowhere to go.
  ssize_t ignored = write(2, data, length);
  (void)ignored;
}

}  // namespace

const char *io_message(int32_t code, char (&buffer)[32]) {
  switch (code) {
    case 2: return "Fichier introuvable";
    case 3: return "Nom de fichier incorrect";
    case 4: return "Trop de fichiers ouverts";
    case 5: return "Acc\xC3\xA8s au fichier refus\xC3\xA9";
    case 100: return "Lecture au-del\xC3\xA0 de la fin de fichier";
    case 101: return "Disque plein";
    case 106: return "Saisie num\xC3\xA9rique incorrecte";
    default: break;
  }
  char digits[12];
  char *end = digits + sizeof digits;
  char *first = write_decimal_backwards(end, code);
  Text text{buffer, sizeof buffer - 1, 0};
  text.append("Erreur E/S ");
  text.append(first, static_cast<size_t>(end - first));
  buffer[text.length] = '\0';
  return buffer;
}

void report_exception(const char *class_name, const char *message, const void *address) {
  // "Exception %s dans le module %s dans %p.\n%s%s\n", at most 1023 bytes.
  char buffer[1023];
  Text report{buffer, sizeof buffer, 0};
  report.append("Exception ");
  report.append(class_name);
  report.append(" dans le module ");
  append_module_name(report, address);
  report.append(" dans ");
  char hex[8];
  write_hex8(hex, address);
  report.append(hex, sizeof hex);
  report.append(".\n");
  report.append(message);
  size_t message_length = strlen(message);
  if (message_length != 0 && message[message_length - 1] != '.') report.append(".");
  report.append("\n");
  write_all(report.data, report.length);
}

void report_runtime_error(int32_t code, const void *address) {
  char line[] = "Runtime error     at 00000000";
  static_assert(sizeof line == 30);
  // The error number modulo 256 ends at character 17, the address fills 22 to 29.
  write_decimal_backwards(line + 17, static_cast<int32_t>(static_cast<uint32_t>(code) % 256));
  write_hex8(line + 21, address);
  write_all(line, 29);
  write_all("\n", 1);
}

void report_exception(const EInOutError &error) {
  char buffer[32];
  report_exception(EInOutError::class_name, io_message(error.code, buffer), error.address);
}

}  // namespace lxtixor
