// What a well-behaved module's answers look like: the rules the checks judge by, apart
// from the link, so each can be tried on bytes alone. Each *_fault returns "" when the
// answer is right, else what is wrong with it, in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> ByteList;

std::string hex_bytes(const ByteList& bytes);

// The bytes read for one command: exactly one frame, STX, LEN matching and not 0 (the
// status is part of every answer), CHK right.
std::string frame_fault(const ByteList& received);

// A success answer's data against the fields its command reads: REQA/WUPA 2 bytes (ATQA),
// SELECT 6 (SAK, UID, the ISO14443-4 byte), REQB/WUPB 6 (PUPI, protocol info), MF_READ 16,
// REQ_SEL_AUTH_READ 20 (UID and block), RATS 1 (TL at least).
std::string short_answer_fault(uint8_t code, const ByteList& data);

// ATQA (data bytes 0 and 1, as sent): a bit-frame anticollision bit in b1..b5 (one a card;
// several when cards of different kinds answered together).
std::string atqa_fault(const ByteList& atqa);
// A SELECT answer (SAK, UID[4], ISO14443-4 byte) against the ATQA it followed: the UID
// size must say single, and the SAK must say the UID is complete.
std::string select_fault(const ByteList& atqa, const ByteList& select);
// An ATS: present, and its first byte (TL) its length.
std::string ats_fault(const ByteList& ats);
// A response APDU: at least SW1 SW2, with SW1 61..6F or 90..9F.
std::string sw_fault(const ByteList& response);
// A REQB or WUPB answer: PUPI[4], then the protocol info (bit rate, protocol byte).
std::string atqb_fault(const ByteList& answer);

// The nearest-rank percentile p (0 to 100) of samples; 0 for none.
double percentile(std::vector<double> samples, double p);
