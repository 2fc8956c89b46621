// The report page.
#include "export/report_html.h"

namespace norvik::exporting {

std::string reportHtml(const ExportRequest&, const std::vector<ExportedCamera>&, const std::vector<Hole>&,
                       const std::string&) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Export</title></head><body></body></html>\n";
}

}  // namespace norvik::exporting
