// Identifiers of the dialogs, controls, bitmap and icon. Shared by the .rc file and the code.
#pragma once

#define IDD_MAIN 101
#define IDB_LOGO 102
#define IDD_ANTICOLLISION 103
#define IDI_APP 104

// Main window (IDOK, 1, is the EXIT button)
#define IDC_CONNECT 1021
#define IDC_PORT 1022
#define IDC_BAUD 1023
#define IDC_RESPONSE 1027
#define IDC_REQA 1029
#define IDC_WUPA 1030
#define IDC_SELECT 1031
#define IDC_HLTA 1032
#define IDC_WUPA_HALT 1033
#define IDC_MF_AUTH 1034
#define IDC_MF_READ 1035
#define IDC_MF_WRITE 1036
#define IDC_RATS 1037
#define IDC_UID 1038
#define IDC_EXCHANGE 1039
#define IDC_DESELECT_A 1040
#define IDC_REQB 1041
#define IDC_WUPB 1042
#define IDC_ATTRIB 1043
#define IDC_HLTB 1044
#define IDC_WUPB_HALT 1045
#define IDC_PUPI 1046
#define IDC_B_ISO4 1047
#define IDC_A_ISO4 1048
#define IDC_DESELECT_B 1049
#define IDC_DATA 1050
#define IDC_SEND 1051
#define IDC_CLEAR_DATA 1052
#define IDC_BLOCK 1053
#define IDC_REQ_SEL_AUTH_READ 1054
#define IDC_ATQA 1055
#define IDC_READY_A 1056
#define IDC_ATS 1057
#define IDC_ANTICOLL_TEST 1058
#define IDC_READ_DATA 1059
#define IDC_WRITE_DATA 1060
#define IDC_KEY 1061
#define IDC_RESP 1063

// Anti-collision window
#define IDC_UID_LIST 1063
