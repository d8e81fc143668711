// Every layer's failure is one shape: caught as Error it gives the text to
// show, and what() is the same text in UTF-8.
#include "capture/capture_error.h"
#include "errors.h"
#include "pipe/agent_client.h"
#include "serial/port_wire.h"
#include "serial/serial_port.h"
#include "workspace/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nv {
namespace {

// The non-ASCII characters matter: with plain ASCII, a what() in some other encoding than UTF-8
// could still compare equal.
const QString TEXT = QStringLiteral("串口被占用: /dev/ttyUSB0");

// One exception type per row. The row holds a callable, not a finished exception, so the test can
// throw it afresh for each of its two catch clauses.
struct ErrorCase {
    const char* name;
    std::function<void()> raise;
    bool caller_fault;  // a std::invalid_argument, which the pipe answers "bad_request"
};

const ErrorCase ERROR_CASES[] = {
    {"OsError", [] { throw OsError(TEXT); }, false},
    {"SerialError", [] { throw SerialError(SerialErrorKind::os, TEXT, 16); }, false},
    {"CaptureError", [] { throw CaptureError(CaptureErrorKind::sqlite, TEXT, 5); }, false},
    {"WireError", [] { throw WireError(TEXT); }, false},
    {"ConnectionError", [] { throw AppNotRunning(TEXT.toStdString()); }, false},
    {"ValueError", [] { throw ValueError(TEXT); }, true},
};

class ErrorShape : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorShape, CarriesItsTextAsErrorAndAsAStandardException)
{
    const ErrorCase& c = GetParam();
    try {
        c.raise();
        FAIL() << "nothing was thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), TEXT);
    }
    // The same throw again, now caught by its standard base. It needs no FAIL() because the first
    // block has already ended the test if nothing was thrown.
    try {
        c.raise();
    } catch (const std::exception& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), TEXT);
        EXPECT_EQ(shown_text(error), TEXT);
        // A pointer dynamic_cast gives null on a mismatch, so this checks both ways: ValueError
        // must be an invalid_argument and the other rows must not.
        EXPECT_EQ(dynamic_cast<const std::invalid_argument*>(&error) != nullptr, c.caller_fault);
    }
}

INSTANTIATE_TEST_SUITE_P(, ErrorShape, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShownText, FallsBackToWhatForOtherExceptions)
{
    EXPECT_EQ(shown_text(std::runtime_error("plain")), QStringLiteral("plain"));
}

}  // namespace
}  // namespace nv
