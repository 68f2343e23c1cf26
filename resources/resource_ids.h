// Identifiers of the module's resources, shared by the resource script and
// the code that shows the dialogs. Plain macros: the resource compiler reads
// this file too.
#pragma once

// The configuration dialog, the about box and the solid-cache dialog.
#define IDD_CONFIG 101
#define IDD_ABOUT 102
#define IDD_SOLID 104

#define IDC_CONFIG_LOAD_DEFAULT 1007
#define IDC_CONFIG_SOLID 1010
#define IDC_CONFIG_EXTENSIONS 1021
#define IDC_CONFIG_SELECT_ALL 1022
#define IDC_CONFIG_UNSELECT_ALL 1023
#define IDC_CONFIG_USER_EXTENSIONS 1024
#define IDC_CONFIG_TOPMOST 1031
#define IDC_CONFIG_PER_USER 1033

#define IDC_ABOUT_ENGINE_VERSION 1032

#define IDC_SOLID_BROWSE 3
#define IDC_SOLID_7Z 1011
#define IDC_SOLID_RAR 1012
#define IDC_SOLID_LOOKAHEAD 1013
#define IDC_SOLID_MEMORY 1014
#define IDC_SOLID_DISK 1015
#define IDC_SOLID_FOLDER 1016
#define IDC_SOLID_CLEAR 1017
#define IDC_SOLID_PURGE_MEMORY 1018
#define IDC_SOLID_PURGE_DISK 1019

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
