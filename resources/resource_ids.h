// Identifiers of the module's resources, shared by the resource script and
// the code that shows the dialogs. Plain macros: the resource compiler reads
// this file too.
#pragma once

#define IDD_PROGRESS 103
#define IDC_PROGRESS_BAR 1008
#define IDC_PROGRESS_TEXT 1009

#define IDD_PASSWORD 105
#define IDC_PASSWORD_SKIP_ARCHIVE 1028
#define IDC_PASSWORD_SKIP 1029
#define IDC_PASSWORD_EDIT 1020
#define IDC_PASSWORD_LABEL 1030

// The stay-on-top item the password dialog adds to its system menu.
#define IDM_PASSWORD_TOPMOST 40000
