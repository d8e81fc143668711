// The termios settings a port configuration turns into.
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// Checks the termios structure that serial_termios() builds from a port configuration, without
// opening a device. This helper fills a configuration, and tables pair such configurations with
// the flags expected of them. Each framing case runs through two tests, one for the bits it
// chooses and one for the raw mode common to all; the baud cases check both speeds. The last tests
// cover the flow control characters and the errors for values that are not supported.
PortConfig config(int data_bits, const char* parity, double stop_bits, const char* flow)
{
    PortConfig cfg;
    cfg.port = QStringLiteral("/dev/ttyUSB0");
    cfg.data_bits = data_bits;
    cfg.parity = QLatin1String(parity);
    cfg.stop_bits = stop_bits;
    cfg.flow = QLatin1String(flow);
    return cfg;
}

struct FramingCase {
    // Also becomes the end of the test's name, where only letters, digits and underscores are
    // allowed; hence "5N1_5" for one and a half stop bits.
    const char* name;
    PortConfig cfg;
    tcflag_t cflag;  // under FRAMING_BITS
    tcflag_t iflag;  // under FLOW_INPUT_BITS
};

// GoogleTest finds this by argument type, so it must stay in the namespace of FramingCase. Without
// it a failure would print the raw bytes of the case.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

// Comparing under the whole mask also proves that flags a case does not name are clear: 8N1 must
// give CS8 and nothing else.
constexpr tcflag_t FRAMING_BITS = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
// No case expects IXANY, so having it in the mask checks that it stays off.
constexpr tcflag_t FLOW_INPUT_BITS = IXON | IXOFF | IXANY;

// CMSPAR makes the parity bit constant: with PARODD it is mark, without it space. Termios has one
// flag for more than one stop bit, so 1.5 and 2 both expect CSTOPB.
const FramingCase FRAMING_CASES[] = {
    {"8N1", config(8, "none", 1.0, "none"), CS8, 0},
    {"7E1", config(7, "even", 1.0, "none"), CS7 | PARENB, 0},
    {"7O1", config(7, "odd", 1.0, "none"), CS7 | PARENB | PARODD, 0},
    {"8M1", config(8, "mark", 1.0, "none"), CS8 | PARENB | CMSPAR | PARODD, 0},
    {"8S1", config(8, "space", 1.0, "none"), CS8 | PARENB | CMSPAR, 0},
    {"5N1_5", config(5, "none", 1.5, "none"), CS5 | CSTOPB, 0},
    {"6N2", config(6, "none", 2.0, "none"), CS6 | CSTOPB, 0},
    {"hardware", config(8, "none", 1.0, "hardware"), CS8 | CRTSCTS, 0},
    {"software", config(8, "none", 1.0, "software"), CS8, IXON | IXOFF},
    {"7E2_software", config(7, "even", 2.0, "software"), CS7 | PARENB | CSTOPB, IXON | IXOFF},
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, SetsSizeParityStopBitsAndFlow)
{
    const termios t = serial_termios(GetParam().cfg);
    EXPECT_EQ(t.c_cflag & FRAMING_BITS, GetParam().cflag);
    EXPECT_EQ(t.c_iflag & FLOW_INPUT_BITS, GetParam().iflag);
}

TEST_P(Framing, IsRawWithoutWaits)
{
    const termios t = serial_termios(GetParam().cfg);
    // CLOCAL ignores the carrier line and CREAD turns the receiver on; both must be set.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK), 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever has arrived.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The helper sets no rate, so this is the default of PortConfig.
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(cfgetispeed(&t), B115200);
}

INSTANTIATE_TEST_SUITE_P(SerialTermios, Framing, testing::ValuesIn(FRAMING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct BaudCase {
    int baud;
    speed_t speed;
};

void PrintTo(const BaudCase& c, std::ostream* out) { *out << c.baud; }

// Written out here, apart from the table the port layer builds.
constexpr BaudCase BAUD_CASES[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},       {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},     {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},   {1000000, B1000000},
    {2000000, B2000000},
};

class BaudSpeed : public testing::TestWithParam<BaudCase> {};

TEST_P(BaudSpeed, EveryAllowedRateOpensAtItsTermiosSpeed)
{
    PortConfig cfg = config(8, "none", 1.0, "none");
    cfg.baud = GetParam().baud;
    const termios t = serial_termios(cfg);
    EXPECT_EQ(cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&t), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(SerialTermios, BaudSpeed, testing::ValuesIn(BAUD_CASES),
                         [](const auto& info) { return std::to_string(info.param.baud); });

TEST(SerialTermios, TheRateCasesAreTheRatesASessionMayChoose)
{
    // Must stop the test on a mismatch, because the loop indexes BAUD_CASES by the size of
    // BAUD_RATES. The order of both lists has to agree as well.
    ASSERT_EQ(std::size(BAUD_CASES), BAUD_RATES.size());
    for (std::size_t i = 0; i < BAUD_RATES.size(); ++i)
        EXPECT_EQ(BAUD_CASES[i].baud, BAUD_RATES[i]);
}

TEST(SerialTermios, SoftwareFlowUsesXonXoff)
{
    const termios t = serial_termios(config(8, "none", 1.0, "software"));
    // 0x11 is XON and 0x13 is XOFF.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

TEST(SerialTermios, RefusesSettingsOutsideTheTables)
{
    struct Bad {
        PortConfig cfg;
        const char* text;
    };
    PortConfig baud = config(8, "none", 1.0, "none");
    baud.baud = 14400;
    // 4 and 9 lie just outside the supported 5 to 8 data bits. "Even" shows that names are matched
    // with their case, and 3.0 is printed as "3".
    const Bad cases[] = {
        {baud, "unsupported baud rate: 14400"},
        {config(9, "none", 1.0, "none"), "unsupported data bits: 9"},
        {config(4, "none", 1.0, "none"), "unsupported data bits: 4"},
        {config(8, "Even", 1.0, "none"), "unsupported parity: Even"},
        {config(8, "none", 3.0, "none"), "unsupported stop bits: 3"},
        {config(8, "none", 1.0, "rts"), "unsupported flow control: rts"},
    };
    for (const Bad& bad : cases) {
        try {
            serial_termios(bad.cfg);
            ADD_FAILURE() << "accepted: " << bad.text;
        } catch (const SerialError& error) {
            EXPECT_EQ(error.kind, SerialErrorKind::value);
            EXPECT_EQ(error.text(), QLatin1String(bad.text));
        }
    }
}

}  // namespace
}  // namespace nv
