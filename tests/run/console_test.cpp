/*
 * Drives a console with in-memory streams and checks the exact text it writes, the input it leaves
 * unread and the exception that ends a run. A test builds its streams first, hands both to the
 * console, and inspects them after the calls. Where string streams cannot imitate a terminal,
 * custom stream buffers take over: one counts reads past the end of input, and a linked pair
 * records which output was already flushed when input was first requested.
 */
#include "run/console.hpp"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

namespace veshdlc {
namespace {

// What is left of the input after the console has read from it.
std::string rest_of(std::istream& in) {
  in.clear();
  // Reads straight from the stream buffer, so spaces and line ends are kept. This uses up the
  // input.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct message_case {
  const char* text;
  const char* written;
};

TEST(console_test, show_message_adds_one_line_end) {
  // A line end already in the message does not count: "ends in crlf\r\n" still gains a "\n", and
  // the empty message becomes a lone "\n".
  const message_case cases[] = {
      {"Installing mods", "Installing mods\n"},
      {"", "\n"},
      {"two\nlines", "two\nlines\n"},
      {"ends in crlf\r\n", "ends in crlf\r\n\n"},
  };
  for (const message_case& c : cases) {
    std::istringstream in;
    std::ostringstream out;
    console con(in, out);
    con.show_message(c.text);
    EXPECT_EQ(out.str(), c.written);
  }
}

TEST(console_test, show_message_keeps_order_of_messages) {
  std::istringstream in;
  std::ostringstream out;
  console con(in, out);
  con.show_message("first");
  con.show_message("second");
  EXPECT_EQ(out.str(), "first\nsecond\n");
  EXPECT_EQ(rest_of(in), "");
}

TEST(console_test, each_pause_reads_exactly_one_line) {
  // Three pauses take "first", the empty line and "third\r", each with its "\n", which leaves
  // "fourth\n".
  std::istringstream in("first\n\nthird\r\nfourth\n");
  std::ostringstream out;
  console con(in, out);

  con.pause_for_enter("One.");
  EXPECT_EQ(out.str(), "One.");

  con.pause_for_enter("Two.");  // the empty line
  con.pause_for_enter("Three.");
  EXPECT_EQ(out.str(), "One.Two.Three.");
  EXPECT_EQ(rest_of(in), "fourth\n");
}

TEST(console_test, pause_reads_a_line_longer_than_any_buffer) {
  std::istringstream in(std::string(100000, 'x') + "\nnext\n");
  std::ostringstream out;
  console con(in, out);
  con.pause_for_enter("Press Enter.");
  EXPECT_EQ(rest_of(in), "next\n");
}

// Input that ends the way a terminal does after Ctrl+D or Ctrl+Z: once it has reported its end, a
// further read would wait for the user again, so the console must not ask a second time.
class ending_input : public std::streambuf {
 public:
  explicit ending_input(std::string text) : text_(std::move(text)) {
    // The whole text is the get area, so underflow runs only once it is used up, at once for "".
    // The pointers refer to text_, which must not change afterwards.
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

  int reads_after_end = 0;

 protected:
  int_type underflow() override {
    // The first call reports the end and is not counted; a second call makes the count 1.
    if (ended_) ++reads_after_end;
    ended_ = true;
    return traits_type::eof();
  }

 private:
  std::string text_;
  bool ended_ = false;
};

TEST(console_test, pause_at_end_of_input_returns_at_once) {
  // The end comes before any character, inside a line, or after a full line. In the last case A
  // takes the line, B meets the end and C must not read.
  const char* const inputs[] = {"", "last line without end", "one line\n"};
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    ending_input keyboard(text);
    std::istream in(&keyboard);
    std::ostringstream out;
    console con(in, out);
    con.pause_for_enter("A.");
    con.pause_for_enter("B.");
    con.pause_for_enter("C.");
    EXPECT_EQ(out.str(), "A.B.C.");
    EXPECT_EQ(keyboard.reads_after_end, 0);
  }
}

TEST(console_test, pause_on_closed_input_prints_only_the_prompt) {
  const std::ios::iostate closed_states[] = {std::ios::badbit, std::ios::failbit, std::ios::eofbit};
  for (const std::ios::iostate state : closed_states) {
    std::istringstream in("unread\n");
    // Sets only the state; the text stays in the buffer, so a pause that read anyway would show in
    // rest_of.
    in.setstate(state);
    std::ostringstream out;
    console con(in, out);
    con.pause_for_enter("Press Enter.");
    EXPECT_EQ(out.str(), "Press Enter.");
    EXPECT_EQ(rest_of(in), "unread\n");
  }
}

// An output buffer that only shows what was written once it is flushed, like a terminal would.
class flushed_output : public std::stringbuf {
 public:
  std::string shown;

 protected:
  // Reached through a flush of the stream. It copies everything written so far, so shown keeps
  // earlier messages too.
  int sync() override {
    shown = str();
    return 0;
  }
};

// An input buffer that notes what the user could see when the console first asked it for input.
class watching_input : public std::streambuf {
 public:
  watching_input(const flushed_output& screen, std::string line) : screen_(screen), line_(std::move(line)) {}

  std::string seen_at_first_read;
  bool read = false;

 protected:
  int_type underflow() override {
    if (!read) {
      read = true;
      // The get area starts empty, so the first read must come through here, before any character
      // is delivered.
      seen_at_first_read = screen_.shown;
      setg(line_.data(), line_.data(), line_.data() + line_.size());
      return traits_type::to_int_type(line_[0]);
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  const flushed_output& screen_;
  std::string line_;
};

TEST(console_test, pause_flushes_the_prompt_before_reading) {
  // Declared before keyboard, which keeps a reference to it.
  flushed_output screen;
  std::ostream out(&screen);
  watching_input keyboard(screen, "\n");
  std::istream in(&keyboard);
  console con(in, out);

  con.show_message("Done.");
  con.pause_for_enter("Press Enter to quit.");
  EXPECT_TRUE(keyboard.read);
  EXPECT_EQ(keyboard.seen_at_first_read, "Done.\nPress Enter to quit.");
}

TEST(console_test, abort_run_pauses_then_throws) {
  // The pause takes the empty line; "left" remaining shows that it read just once before the
  // throw.
  std::istringstream in("\nleft\n");
  std::ostringstream out;
  console con(in, out);
  EXPECT_THROW(con.abort_run("Press Enter to quit!"), run_aborted);
  EXPECT_EQ(out.str(), "Press Enter to quit!");
  EXPECT_EQ(rest_of(in), "left\n");
}

TEST(console_test, fail_shows_message_then_aborts) {
  std::istringstream in("\nleft\n");
  std::ostringstream out;
  console con(in, out);
  EXPECT_THROW(con.fail("Error, file \"a.tbl\" is missing."), run_aborted);
  // The message gets its line end, the prompt none.
  EXPECT_EQ(out.str(), "Error, file \"a.tbl\" is missing.\nPress Enter to abort.");
  EXPECT_EQ(rest_of(in), "left\n");
}

TEST(console_test, fail_on_closed_input_still_aborts) {
  // With no line to read, the pause must return and still let the exception out.
  std::istringstream in;
  std::ostringstream out;
  console con(in, out);
  EXPECT_THROW(con.fail("Broken."), run_aborted);
  EXPECT_EQ(out.str(), "Broken.\nPress Enter to abort.");
}

}  // namespace
}  // namespace veshdlc
