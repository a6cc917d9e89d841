/*
 * Checks the result numbers of PC_PRINT_FILE for parameters and files it must refuse and for a
 * server that cannot be reached, and the mapping from IPP statuses to result numbers. The fixture
 * makes a test directory stand for drive C:, with one printable file in it, and points CUPS at a
 * socket path where nothing is created, so no job is sent. Answers only a live server could give
 * are covered by calling PrinterCodeOfIppStatus directly.
 */
#include "manager/platform/print_routine.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "manager/platform/drive.h"
#include "test_support/test_dir.h"

namespace zk {
namespace {

using testing::ScopedEnv;
using testing::TestDir;

// Builds the 28-byte name parameter: length, name, padding. "C:\ZKMGRV100\PRNTFILE.DAT" has 25
// characters, so it gives bytes 0 and 25, the name and one space. A space written at the end of a
// name counts in the length, here 26.
std::string NameParam(const std::string& name) {
  std::string p(2, '\0');
  p[0] = static_cast<char>(name.size() >> 8);
  p[1] = static_cast<char>(name.size() & 0xff);
  p += name;
  p.resize(kPrintFileNameParamSize, ' ');
  return p;
}

// Exactly 18 characters, the number PC_PRINT_FILE reads from a title.
constexpr char kTitle[] = "PPS PAYMENT REPORT";

class PcPrintFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((drive_c_ / "ZKMGRV100").c_str(), 0755), 0);
    testing::WriteFile(drive_c_ / "ZKMGRV100/PRNTFILE.DAT", std::string(100, 'x') + "\n");
  }

  // Must stay the first member: the two below take their values from its path, and members are
  // built in order of declaration.
  TestDir drive_c_;
  ScopedEnv drive_env_{kDriveCEnvVar, drive_c_.path().string()};
  // No print server here: every test that gets as far as the server
  // finds none.
  ScopedEnv server_{"CUPS_SERVER", drive_c_ / "no-server.sock"};
};

struct ParamCase {
  const char* name;
  // Builds the parameter when the test runs.
  std::string (*param)();
  int result;
};

class PcPrintFileParam : public PcPrintFile, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(PcPrintFileParam, RejectsWhatItCannotPrint) {
  const std::string p = GetParam().param();
  EXPECT_EQ(PC_PRINT_FILE(p.data(), kTitle, 4, 0), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PcPrintFileParam,
    ::testing::Values(
        ParamCase{"LengthZero", [] { return NameParam(""); }, 22},
        ParamCase{"LengthAbove26",
                  [] {
                    std::string p = NameParam("C:\\ZKMGRV100\\PRNTFILE.DAT");
                    // Only the length byte is raised, to the first value above the limit; the
                    // buffer keeps its 28 bytes.
                    p[1] = 27;
                    return p;
                  },
                  22},
        ParamCase{"NotOnDriveC", [] { return NameParam("D:\\ZKMGRV100\\PRNTFILE.DAT"); }, 5},
        ParamCase{"ParentDirectoryStep", [] { return NameParam("C:\\..\\ZKMGRV100\\PRNTFILE"); },
                  5},
        ParamCase{"FileMissing", [] { return NameParam("C:\\ZKMGRV100\\OTHER.DAT "); }, 5},
        ParamCase{"FileIsADirectory", [] { return NameParam("C:\\ZKMGRV100 "); }, 5},
        ParamCase{"ServerUnreachable", [] { return NameParam("C:\\ZKMGRV100\\PRNTFILE.DAT "); },
                  1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PcPrintFile, NullParametersAreBad) {
  // A good name, so in the second call only the missing title can be the cause.
  const std::string p = NameParam("C:\\ZKMGRV100\\PRNTFILE.DAT ");
  EXPECT_EQ(PC_PRINT_FILE(nullptr, kTitle, 4, 0), 22);
  EXPECT_EQ(PC_PRINT_FILE(p.data(), nullptr, 4, 0), 22);
}

struct IppCase {
  int status;
  int code;
};

class IppStatusMapping : public ::testing::TestWithParam<IppCase> {};

TEST_P(IppStatusMapping, GivesThePrinterStatusCode) {
  EXPECT_EQ(PrinterCodeOfIppStatus(GetParam().status), GetParam().code);
}

// The last two rows, 0x0777 and -1, match no listed status and show that unknown values above and
// below the successes give 23, never 0.
INSTANTIATE_TEST_SUITE_P(
    Table, IppStatusMapping,
    ::testing::Values(IppCase{IPP_STATUS_OK, 0}, IppCase{IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, 0},
                      IppCase{IPP_STATUS_OK_CONFLICTING, 0},
                      IppCase{IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, 1},
                      IppCase{IPP_STATUS_ERROR_NOT_FOUND, 1}, IppCase{IPP_STATUS_ERROR_GONE, 1},
                      IppCase{IPP_STATUS_ERROR_TIMEOUT, 1}, IppCase{IPP_STATUS_ERROR_DEVICE, 1},
                      IppCase{IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED, 1},
                      IppCase{IPP_STATUS_ERROR_NOT_AUTHORIZED, 7},
                      IppCase{IPP_STATUS_ERROR_NOT_AUTHENTICATED, 7},
                      IppCase{IPP_STATUS_ERROR_FORBIDDEN, 7},
                      IppCase{IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, 7},
                      IppCase{IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, 7},
                      IppCase{IPP_STATUS_ERROR_BUSY, 7}, IppCase{IPP_STATUS_ERROR_TOO_MANY_JOBS, 7},
                      IppCase{IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, 7},
                      IppCase{IPP_STATUS_ERROR_REQUEST_ENTITY, 6},
                      IppCase{IPP_STATUS_ERROR_JOB_CANCELED, 14},
                      IppCase{IPP_STATUS_ERROR_BAD_REQUEST, 22},
                      IppCase{IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, 22},
                      IppCase{IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, 22},
                      IppCase{IPP_STATUS_ERROR_INTERNAL, 23}, IppCase{0x0777, 23},
                      IppCase{-1, 23}),
    [](const auto& param_info) {
      std::string name;
      for (const char* c = ippErrorString(static_cast<ipp_status_t>(param_info.param.status)); *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name + "_" + std::to_string(param_info.index);
    });

}  // namespace
}  // namespace zk
