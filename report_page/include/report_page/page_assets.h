// SPDX-License-Identifier: Apache-2.0
// The fixed parts of the period's page: its style sheet, the frame of its
// loans table and the script that fills the table from the page's JSON
// block of loans. They are texts of this program, holding nothing from the
// payroll.
#pragma once

#include <string_view>

namespace report_page {

extern const std::string_view kPageStyle;
extern const std::string_view kLoansTable;
extern const std::string_view kPageScript;

}  // namespace report_page
