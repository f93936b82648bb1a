// The printable report in a build without Qt (the Windows kordel-cli.exe): none.
#include "analysis/pdf_report.h"
#include "files/text_codec.h"

namespace kordel::analysis {

bool pdfAvailable() { return false; }

Status writePdf(const PdfReport&, const std::string&) {
  return Status::error(ru("Эта сборка не пишет PDF (в ней нет Qt): выберите --format csv."));
}

}  // namespace kordel::analysis
