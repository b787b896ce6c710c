/*
 * Builds the command's wording: banner, help, errors, warnings and headings, each returned to the
 * caller and none printed here. Most functions pass their pieces through join(), and a fourth
 * piece is appended to its result. Names go in exactly as given, so a caller that wants control
 * characters made visible runs a name through shown_name() first. damaged() is the exception: it
 * quotes its argument with shell_word() itself, because that part is a command to paste into a
 * shell. The one-line messages carry no line end, while help() and listing_heading() bring their
 * own.
 */
#include "command/messages.h"

#include <algorithm>

#include "pelmora/pelmora.h"

namespace pelmora::message {
namespace {

// The cast matters where plain char is signed: a byte such as 0xC3 would be negative there and
// pass the test for below 0x20. With it, bytes from 0x80 up are not controls, so UTF-8 names stay
// readable.
bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// "\ooo": byte as a backslash and three octal digits.
void append_octal(std::string& out, char c) {
  // A line feed, 0x0A, gives the digits 0, 1, 2 and so \012; 0x7F gives \177. The width is fixed
  // so that a digit after the escape is not taken into it: a line feed and then 7 becomes \0127,
  // which reads back as the same two bytes.
  const auto b = static_cast<unsigned char>(c);
  out += '\\';
  out += static_cast<char>('0' + (b >> 6));
  // The shift binds tighter than the mask, so this takes bits 3 to 5.
  out += static_cast<char>('0' + (b >> 3 & 7));
  out += static_cast<char>('0' + (b & 7));
}

std::string join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string line;
  // Reserving the sum first lets the three appends run without growing the string again.
  line.reserve(a.size() + b.size() + c.size());
  return line.append(a).append(b).append(c);
}

}  // namespace

std::string banner() { return "<<< Pelmora  Version 1.1  BASIC image lister >>>"; }

std::string version_line() { return join("pelmora ", version()); }

// The view is of a string literal, which lives as long as the program, so it can be kept without a
// copy.
std::string_view help() {
  return "Usage: pelmora [OPTION]... IMAGE...\n"
         "Lists tokenized BASIC program images as text, one listing for each image.\n"
         "\n"
         "  -o, --output FILE     one image's listing goes to FILE; with -, any number\n"
         "                        go to standard output, each after a ==> IMAGE <== line\n"
         "  -d, --output-dir DIR  every listing goes into DIR (made if missing); a named\n"
         "                        folder keeps its own name and its folders in it\n"
         "  -q, --quiet           no banner and no progress: errors and warnings alone,\n"
         "                        each naming its image\n"
         "      --fsync           flush each listing file to the disk as it is put in\n"
         "                        place\n"
         "      --check           list nothing: report each image's damage and oddities\n"
         "      --xref            list nothing: for each line that a GOTO, GOSUB or the\n"
         "                        like names, the lines that name it\n"
         "      --json            with --check or --xref, one JSON object per image, one\n"
         "                        per line\n"
         "      --strict          a damaged image's listing is not put in place, and\n"
         "                        its exit status is 2\n"
         "      --salvage         past a damaged record, list the records that frame\n"
         "                        again; report the bytes between as skipped\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "  --                    take every later argument as an image\n"
         "A long option may be shortened to any beginning that no other shares.\n"
         "\n"
         "An IMAGE of - is read from standard input and listed to standard output. An\n"
         "IMAGE whose file name holds no dot is the first of IMAGE.bas, IMAGE.BAS and\n"
         "IMAGE that exists. An IMAGE that is a folder stands for every .bas file\n"
         "below it, in any case, depth first and in byte order of names; names that\n"
         "begin with a dot, and links to folders, are skipped. The listing is written\n"
         "beside the image, or into DIR: the name cut at the first dot of its file\n"
         "name after any leading dots, with .out added (prog, prog.txt: prog.out;\n"
         "GAME.BAS: GAME.out; .dot.bas: .dot.out). An earlier listing is replaced\n"
         "only by a whole one, and never by that of another image of the same run.\n"
         "While a listing goes to standard output, messages go to standard error.\n"
         "When a file cannot be opened, created, read or written, standard error\n"
         "then says why. A name with control characters is shown with each of them\n"
         "as \\ and three octal digits, and each \\ doubled, as ls -b shows it.\n"
         "\n"
         "A damaged image is listed as far as its bytes allow, with a warning on\n"
         "standard error; pelmora --check IMAGE says what was found, and where.\n"
         "\n"
         "Exit status: 0 when every image was listed; 1 for a wrong call, an image\n"
         "that cannot be opened, read or used, a folder that cannot be read or holds\n"
         "no image, a listing that cannot be created, or messages that cannot be\n"
         "written; 2 for a damaged image with --strict; 255 when a listing cannot\n"
         "be written (xargs stops at 255: name a folder, or use find -exec {} +).\n"
         "With several images, the first of 255, 1, 2 and 0 that any has. With\n"
         "--check: 1 when an image cannot be opened or read or has an illegal\n"
         "header, 2 when one is damaged, else 0. With --xref: 1 when an image cannot\n"
         "be opened or read or has an illegal header, else 0.\n";
}

std::string input_file(std::string_view image) { return join("Input file  : ", image); }
std::string cannot_open(std::string_view image) { return join(image, " cannot open."); }
std::string cannot_read(std::string_view image) { return join("Error: ", image, " cannot read."); }
std::string output_file(std::string_view listing) { return join("Output file : ", listing); }
std::string is_input(std::string_view listing) {
  return join("Error: ", listing, " is the input file.");
}
std::string cannot_create(std::string_view listing) {
  return join("Error: ", listing, " cannot create.");
}
std::string cannot_write(std::string_view listing) {
  return join("Error: ", listing, " cannot write.");
}
std::string foreign_link(std::string_view listing) {
  return join("Error: ", listing, " is a link that belongs to another user.");
}
std::string foreign_fifo(std::string_view listing) {
  return join("Error: ", listing, " is a FIFO that belongs to another user.");
}
std::string no_longer_regular(std::string_view image) {
  return join("Error: ", image, " is no longer a regular file.");
}
std::string damaged_refused(std::string_view image, bool written) {
  return join("Error: ", image,
              written ? " is damaged." : " is damaged; its listing was not written.");
}

std::string unknown_option(std::string_view option) {
  return join("Error: unknown option ", option, ".");
}
// With the candidates --output and --output-dir, --out gives "Error: option --out is ambiguous
// (--output, --output-dir)."
std::string ambiguous_option(std::string_view option, std::span<const std::string> candidates) {
  std::string line = join("Error: option ", option, " is ambiguous (");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) line += ", ";
    line += candidates[i];
  }
  return line += ").";
}

std::string damaged(std::string_view image, std::string_view argument, std::uint64_t anomalies,
                    std::uint64_t damage, const Anomaly& first, bool salvaged) {
  std::string line = join("pelmora: ", image, " is damaged: ");
  line += std::to_string(anomalies);
  line += anomalies == 1 ? " anomaly (" : " anomalies (";
  line += std::to_string(damage) + " damage), the first damage at byte ";
  line += std::to_string(first.offset);
  if (first.line) line += " (line " + std::to_string(*first.line) + ")";
  // Salvaging goes on past a damaged record and can meet more anomalies there, so the suggested
  // check needs the same option to report the same ones.
  line += salvaged ? "; pelmora --check --salvage " : "; pelmora --check ";
  // A name that begins with a dash would be read as an option.
  if (argument.size() > 1 && argument.front() == '-') line += "-- ";
  // Quoting would not keep a leading dash from being read as an option, hence the -- before it. A
  // lone - gets none, as it stands for standard input.
  return line.append(shell_word(argument)).append(" lists them");
}

// Picks the plainest of three forms that a shell reads back as the same bytes: the bare word,
// single quotes, or $'...' once a control character is present.
std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  // An empty word has no character outside kPlain either, so it is tested apart; it falls through
  // to the next form and comes out as '', which a shell still counts as an argument.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos)
    return std::string(word);
  if (std::none_of(word.begin(), word.end(), is_control)) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted += '\'';
  }
  // $'...' reads escapes: a control character as three octal digits.
  std::string quoted = "$'";
  for (char c : word) {
    if (is_control(c)) {
      append_octal(quoted, c);
    } else {
      // Unlike the single-quoted form, this one treats a backslash as the start of an escape, so a
      // backslash needs one before it just as the quote does.
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted += '\'';
}

// Backslashes are doubled only in a name that also holds a control character, to tell them from
// those that begin an escape. So a\b is returned unchanged, while a\b followed by a line feed
// becomes a\\b\012.
std::string shown_name(std::string_view name) {
  if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
  std::string shown;
  // An escaped control character grows by three bytes, so the spare eight cover two of them;
  // beyond that the string just grows.
  shown.reserve(name.size() + 8);
  for (char c : name) {
    if (is_control(c)) {
      append_octal(shown, c);
    } else {
      if (c == '\\') shown += '\\';
      shown += c;
    }
  }
  return shown;
}

std::string missing_value(std::string_view option) {
  return join("Error: option ", option, " needs a file name.");
}

std::string missing_folder(std::string_view option) {
  return join("Error: option ", option, " needs a folder name.");
}

std::string takes_no_value(std::string_view option) {
  return join("Error: option ", option, " takes no value.");
}

std::string listing_taken(std::string_view listing, std::string_view image) {
  return join("Error: ", listing, " is already the listing of ").append(image).append(".");
}

std::string no_use(std::string_view option, std::string_view form) {
  return join("Error: ", option, " has no use with ").append(form).append(".");
}

std::string named_twice(std::string_view image) {
  return join("Error: ", image, " is named more than once.");
}

std::string no_images(std::string_view folder) {
  return join("Error: ", folder, " holds no .bas file.");
}

std::string not_a_folder(std::string_view path) {
  return join("Error: ", path, " is not a folder.");
}

std::string no_listing_name(std::string_view image) {
  return join("Error: ", image, " gives no listing name.");
}

// The line ends are CR LF, and after_another puts an empty line between the previous listing and
// this heading.
std::string listing_heading(std::string_view image, bool after_another) {
  return join(after_another ? "\r\n==> " : "==> ", image, " <==\r\n");
}

std::string naming(std::string_view image, std::string_view line) {
  return join(image, ": ", line);
}

// The second parameter hides the function's own name within the body. For prog and a full disk the
// line could read "pelmora: prog: No space left on device".
std::string cause(std::string_view name, std::string_view cause) {
  return join("pelmora: ", name, ": ").append(cause);
}

}  // namespace pelmora::message
