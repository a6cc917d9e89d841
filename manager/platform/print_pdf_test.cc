/*
 * Runs TextPagePdf against the installed filter and reads the text back with pdftotext to see that
 * the banner comes first and a full-width line stays whole. Where either program is absent, the
 * checks that need it are left out. The size limit is tested without needing the filter.
 */
#include "manager/platform/print_pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "manager/platform/print_routine.h"
#include "test_support/test_dir.h"

namespace zk {
namespace {

// The text of a PDF as pdftotext reads it, or nothing without pdftotext.
std::string PdfText(const std::string& pdf, const testing::TestDir& dir) {
  const std::string file = (dir.path() / "page.pdf").string();
  testing::WriteFile(file, pdf);
  std::string text;
  if (FILE* p = ::popen(("pdftotext " + file + " -").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

TEST(TextPagePdf, IsThePageUnderTheBannerAsThePrintFilterMakesIt) {
  if (::access(kTextToPdfFilter, X_OK) != 0) GTEST_SKIP() << "no " << kTextToPdfFilter;
  SetPrintBanner("Sample banner line");
  std::string pdf;
  const Status made = TextPagePdf("FIRST LINE OF THE PAGE\n\n" + std::string(100, 'W') + "\n", "PPS PAYMENT REPORT", pdf);
  // The banner outlives this test, so it is cleared before the first assertion that could end the
  // test early.
  SetPrintBanner("");
  ASSERT_TRUE(made.ok()) << made.reason();
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // Without pdftotext the test ends here, having checked the status and the PDF signature.
  if (::access("/usr/bin/pdftotext", X_OK) != 0) return;
  testing::TestDir dir;
  const std::string text = PdfText(pdf, dir);
  const std::size_t banner = text.find("Sample banner line");
  const std::size_t first = text.find("FIRST LINE OF THE PAGE");
  ASSERT_NE(banner, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_LT(banner, first);
  EXPECT_NE(text.find(std::string(100, 'W')), std::string::npos) << "100 columns fit one line";
}

TEST(TextPagePdf, RefusesAPageBeyondItsLimit) {
  std::string pdf = "old";
  // One byte over the limit. The size is checked before the filter is looked for, so this holds on
  // machines without it; the old content shows that the output is cleared.
  const Status made = TextPagePdf(std::string(kPdfMaxTextBytes + 1, 'x'), "T", pdf);
  EXPECT_FALSE(made.ok());
  EXPECT_TRUE(pdf.empty());
}

}  // namespace
}  // namespace zk
