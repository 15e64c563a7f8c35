// The checks of the battery, in the order they run. Each sets up the state of the cards it
// needs itself; those that need IDLE cards come before anything halts them.
#pragma once

#include "check/check_run.h"

int check_framing(CheckRun& run, std::string& seen);
int check_errors(CheckRun& run, std::string& seen);
int check_type_a_request(CheckRun& run, std::string& seen);
int check_type_a_select(CheckRun& run, std::string& seen);
int check_req_sel_auth_read(CheckRun& run, std::string& seen);
int check_type_a_anticollision(CheckRun& run, std::string& seen);
int check_type_a_halt(CheckRun& run, std::string& seen);
int check_mifare_wrong_key(CheckRun& run, std::string& seen);
int check_mifare_auth(CheckRun& run, std::string& seen);
int check_mifare_write(CheckRun& run, std::string& seen);
int check_mifare_sector(CheckRun& run, std::string& seen);
int check_iso4_rats(CheckRun& run, std::string& seen);
int check_iso4_exchange(CheckRun& run, std::string& seen);
int check_iso4_deselect(CheckRun& run, std::string& seen);
int check_type_b_request(CheckRun& run, std::string& seen);
int check_type_b_attrib(CheckRun& run, std::string& seen);
int check_type_b_halt(CheckRun& run, std::string& seen);
int check_timing(CheckRun& run, std::string& seen);
// The timing at another rate (the link already runs at it).
int check_timing_at(CheckRun& run, uint32_t baud, std::string& seen);

// The payment-directory SELECT: 00 A4 04 00 0E "1PAY.SYS.DDF01" 00.
const ByteList& payment_select();
