// The printable report of the call analysis, drawn with Qt: the pages of pdf_report.h's
// writePdf (QtGui's QPdfWriter) and the charts (Qt Charts, analysis_charts.h). Built into the
// library kordel_analysis_pdf, which the windows and kordel-cli both link.
#pragma once

#include "analysis/pdf_report.h"
