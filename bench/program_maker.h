// The programs of the synthetic images: statements with keywords, strings,
// line references and constants, records of random items, records of
// decimal constants; and the images that bench/make_image writes of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

class Maker {
 public:
  explicit Maker(std::uint64_t seed) : random_(seed) {}

  unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }

  void keyword(Bytes& body, unsigned char code) {
    body.push_back(0xFE);
    body.push_back(code);
  }
  void text(Bytes& body, const char* s) { body.insert(body.end(), s, s + std::strlen(s)); }
  void variable(Bytes& body) {
    body.push_back(static_cast<unsigned char>('A' + below(26)));
    if (below(4) == 0) body.push_back(static_cast<unsigned char>('0' + below(10)));
    if (below(6) == 0) body.push_back('$');
  }
  void small_number(Bytes& body) { text(body, std::to_string(below(1000)).c_str()); }
  void line_reference(Bytes& body) {
    const unsigned line = 10 * (1 + below(6000));
    body.insert(body.end(), {0x1F, static_cast<unsigned char>(line >> 8),
                             static_cast<unsigned char>(line & 0xFF)});
  }
  // A decimal constant: the mark, an even attribute, the exponent byte
  // (any of the 256) and ten digits.
  void decimal(Bytes& body, const unsigned char (&digit)[10]) {
    body.insert(body.end(), {0x1D, 0x00, static_cast<unsigned char>(below(256))});
    for (int i = 0; i < 10; i += 2)
      body.push_back(static_cast<unsigned char>(digit[i] << 4 | digit[i + 1]));
  }
  void decimal(Bytes& body) {  // ten random digits
    unsigned char digit[10];
    for (unsigned char& d : digit) d = static_cast<unsigned char>(below(10));
    decimal(body, digit);
  }
  void written_decimal(Bytes& body) {  // 1 to 7 significant digits, the last not 0
    unsigned char digit[10] = {};
    const unsigned count = 1 + below(7);
    for (unsigned i = 0; i < count; ++i) digit[i] = static_cast<unsigned char>(below(10));
    digit[0] = static_cast<unsigned char>(1 + below(9));
    digit[count - 1] = static_cast<unsigned char>(1 + below(9));
    decimal(body, digit);
  }
  void tie_decimal(Bytes& body) {  // six digits, then 5, 0, 0, 0
    unsigned char digit[10] = {};
    for (int i = 0; i < 6; ++i) digit[i] = static_cast<unsigned char>(below(10));
    digit[0] = static_cast<unsigned char>(1 + below(9));
    digit[6] = 5;
    decimal(body, digit);
  }
  void constant_of_constants(Bytes& body) {
    if (below(2)) {
      decimal(body);
    } else {
      written_decimal(body);
    }
  }
  void string_literal(Bytes& body) {
    static const char* const words[] = {
        "HELLO",      "SCORE", "PRESS ANY KEY", "GAME OVER", "N=", "TOTAL",
        "ENTER NAME", "OK",    "ERROR IN DATA", "YES/NO"};
    body.push_back('"');
    text(body, words[below(10)]);
    body.push_back('"');
  }

  void arithmetic_on(Bytes& body) {  // A=B+, what it adds coming next
    variable(body);
    body.push_back('=');
    variable(body);
    body.push_back("+-*/"[below(4)]);
  }
  void for_statement(Bytes& body) {  // FOR I=1TO 9
    keyword(body, 0x57);
    variable(body);
    body.push_back('=');
    small_number(body);
    keyword(body, 0x52);
    small_number(body);
  }
  void next_statement(Bytes& body) {  // NEXT I
    keyword(body, 0x5B);
    variable(body);
  }
  void statement(Bytes& body) {
    switch (below(10)) {
      case 0:
      case 1:  // PRINT "TEXT";A
        keyword(body, 0x60);
        string_literal(body);
        if (below(2)) {
          body.push_back(';');
          variable(body);
        }
        break;
      case 2:  // A=B+12
        arithmetic_on(body);
        if (below(40) == 0) {
          decimal(body);
        } else {
          small_number(body);
        }
        break;
      case 3:  // IF A>10 THEN 100 ELSE 200
        keyword(body, 0x56);
        variable(body);
        body.push_back("<>="[below(3)]);
        small_number(body);
        keyword(body, 0x54);
        line_reference(body);
        if (below(3) == 0) {
          body.push_back(':');
          keyword(body, 0x76);
          line_reference(body);
        }
        break;
      case 4:  // GOTO 100 / GOSUB 100
        keyword(body, below(2) ? 0x2B : 0x62);
        line_reference(body);
        break;
      case 5:  // FOR I=1 TO 10
        for_statement(body);
        break;
      case 6:  // NEXT I
        next_statement(body);
        break;
      case 7:  // A=SIN(B)*INT(C)
        variable(body);
        body.push_back('=');
        keyword(body, static_cast<unsigned char>(0x90 + below(16)));
        body.push_back('(');
        variable(body);
        body.push_back(')');
        break;
      case 8:  // INPUT "TEXT";A$
        keyword(body, 0x61);
        string_literal(body);
        body.push_back(';');
        variable(body);
        break;
      default:  // REM or an apostrophe remark
        if (below(2)) {
          keyword(body, 0x59);
        } else {
          body.push_back('\'');
        }
        text(body, " CHECK THE TOTALS");
        break;
    }
  }

  Bytes plausible_body() {
    Bytes body;
    const unsigned statements = 1 + below(4);
    for (unsigned i = 0; i < statements; ++i) {
      if (i > 0) body.push_back(':');
      statement(body);
    }
    return body;
  }

  // One short statement, written as a program for a small machine is:
  // no spaces, short names, a jump or a constant in most.
  void compact_statement(Bytes& body) {
    switch (below(10)) {
      case 0:  // GOTO 100
      case 1:  // GOSUB 100
        keyword(body, below(2) ? 0x2B : 0x62);
        line_reference(body);
        break;
      case 2:  // IF A>9 THEN 100
        keyword(body, 0x56);
        variable(body);
        body.push_back("<>="[below(3)]);
        small_number(body);
        keyword(body, 0x54);
        line_reference(body);
        break;
      case 3:  // A=A+1
        arithmetic_on(body);
        small_number(body);
        break;
      case 4:  // A=2.5
        variable(body);
        body.push_back('=');
        written_decimal(body);
        break;
      case 5:  // PRINT A;B
        keyword(body, 0x60);
        variable(body);
        body.push_back(';');
        variable(body);
        break;
      case 6:  // A=SIN(B)
        variable(body);
        body.push_back('=');
        keyword(body, static_cast<unsigned char>(0x90 + below(16)));
        body.push_back('(');
        variable(body);
        body.push_back(')');
        break;
      case 7:  // FOR I=1TO 9
        for_statement(body);
        break;
      case 8:  // NEXT I
        next_statement(body);
        break;
      default:  // RETURN, END
        keyword(body, below(2) ? 0x65 : 0x5A);
        break;
    }
  }

  // 4 to 30 body bytes: a statement or a few, joined by colons.
  Bytes compact_body() {
    Bytes body;
    const std::size_t room = 4 + below(27);
    for (Bytes statement; body.size() < 4 || body.size() + 1 < room;) {
      statement.clear();
      compact_statement(statement);
      if (!body.empty() && body.size() + 1 + statement.size() > room) break;
      if (!body.empty()) body.push_back(':');
      body.insert(body.end(), statement.begin(), statement.end());
    }
    return body;
  }

  Bytes random_body() {
    Bytes body;
    const unsigned size = 1 + below(254);
    while (body.size() < size) {
      switch (below(8)) {
        case 0:  // a keyword, or a code without one
          keyword(body, static_cast<unsigned char>(below(256)));
          break;
        case 1:
          text(body, "HELLO, WORLD");
          break;
        case 2:
          constant_of_constants(body);
          break;
        case 3:  // an integer constant
          body.insert(body.end(), {0x1F, static_cast<unsigned char>(below(256)),
                                   static_cast<unsigned char>(below(256))});
          break;
        case 4:  // a control byte
          body.push_back(static_cast<unsigned char>(below(0x1C)));
          break;
        case 5:
          variable(body);
          body.push_back("=:,;+"[below(5)]);
          break;
        default:  // a run of random bytes
          for (unsigned n = 1 + below(8); n > 0; --n)
            body.push_back(static_cast<unsigned char>(below(256)));
          break;
      }
    }
    return body;
  }

  Bytes constants_body(bool ties) {
    Bytes body;
    const unsigned count = 4 + below(20);
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) body.push_back(',');
      if (!ties) {
        constant_of_constants(body);
      } else if (below(7) == 0) {
        tie_decimal(body);
      } else {
        decimal(body);
      }
    }
    return body;
  }

 private:
  std::mt19937_64 random_;
};

// The mixes of synthetic_image.
inline bool is_mix(std::string_view mix) {
  return mix == "plausible" || mix == "compact" || mix == "random" || mix == "constants" ||
         mix == "ties";
}

// Hands the bytes of an image of one MIX (make_image says what each holds)
// to write, in pieces: at least size bytes, rounded up to a whole record.
// The same seed always gives the same image. REQUIRES: is_mix(mix).
template <typename Write>
void synthetic_image(std::string_view mix, unsigned long long size, std::uint64_t seed,
                     Write&& write) {
  Maker maker(seed);
  const Bytes header = {0xFF, 0, 0, 0, 0x34, 'B', 'E', 'N', 'C', 'H', 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes preamble = {0x00, 0x0D};
  write(header);
  write(preamble);
  unsigned long long written = header.size() + preamble.size();
  unsigned line = 0;
  Bytes record;
  while (written < size) {
    Bytes body = mix == "plausible" ? maker.plausible_body()
                 : mix == "compact" ? maker.compact_body()
                 : mix == "random"  ? maker.random_body()
                                    : maker.constants_body(mix == "ties");
    if (body.size() > 254) body.resize(254);
    // Random records end in 0x0D seven times in eight; the rest show damage.
    if (mix != "random" || maker.below(8) != 0) body.push_back(0x0D);
    line = (line + 10) % 65536;
    record.assign({static_cast<unsigned char>(line >> 8), static_cast<unsigned char>(line & 0xFF),
                   static_cast<unsigned char>(body.size())});
    record.insert(record.end(), body.begin(), body.end());
    write(record);
    written += record.size();
  }
}

// The same image, in memory.
inline Bytes synthetic_image(std::string_view mix, unsigned long long size, std::uint64_t seed) {
  Bytes image;
  synthetic_image(mix, size, seed, [&](const Bytes& piece) {
    image.insert(image.end(), piece.begin(), piece.end());
  });
  return image;
}

}  // namespace bench
