#include <cstdlib>
#include <cstdio>

#include "sim/deck.h"

// A MIFARE Classic 1K card that is also ISO/IEC 14443-4 with the payment directory, a
// MIFARE Classic 4K card, one ISO/IEC 14443-4 Type A card, one Type B card. Key A is the tester's
// start key on every sector, so a first session's clicks succeed. The first card is the
// one anticollision resolves first, so a plain REQA, SELECT reaches it.
const char DEFAULT_DECK_JSON[] = R"({
  "cards": [
    {
      "type": "A",
      "label": "MIFARE Classic 1K with ISO/IEC 14443-4 and the payment directory",
      "uid": "A4 3B 1C 72",
      "atqa": "04 00",
      "sak": "28",
      "ats": "06 75 77 81 02 80",
      "applications": [
        {"name": "1PAY.SYS.DDF01",
         "fci": "6F 1A 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 08 88 01 01 5F 2D 02 65 6E"}
      ],
      "mifare": {
        "key_a": "3C 5A 7E 91 B4 D2",
        "key_b": "FF FF FF FF FF FF",
        "access": "FF 07 80 69",
        "blocks": {"1": "56 4D 52 34 31 30 20 64 65 6D 6F 20 63 61 72 64"}
      }
    },
    {
      "type": "A",
      "label": "MIFARE Classic 4K",
      "uid": "5E 82 D9 10",
      "atqa": "04 00",
      "sak": "18",
      "mifare": {
        "key_a": "3C 5A 7E 91 B4 D2",
        "key_b": "FF FF FF FF FF FF",
        "access": "FF 07 80 69"
      }
    },
    {
      "type": "A",
      "label": "ISO/IEC 14443-4 card with the contactless payment directory",
      "uid": "C7 19 6F 2B",
      "atqa": "04 00",
      "sak": "20",
      "ats": "05 78 80 70 02",
      "applications": [
        {"name": "2PAY.SYS.DDF01",
         "fci": "6F 23 84 0E 32 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 11 BF 0C 0E 61 0C 4F 07 A0 00 00 00 04 10 10 87 01 01"}
      ]
    },
    {
      "type": "B",
      "label": "ISO/IEC 14443-4 Type B card with the payment directory",
      "pupi": "3F 9A 52 E6",
      "bit_rate": "00",
      "protocol": "81",
      "applications": [
        {"name": "1PAY.SYS.DDF01",
         "fci": "6F 1A 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 08 88 01 01 5F 2D 02 65 6E"}
      ]
    }
  ]
}
)";

std::vector<Card> default_deck() {
    std::vector<Card> cards;
    std::string error;
    if (!load_deck(DEFAULT_DECK_JSON, &cards, &error)) {
        fprintf(stderr, "vmr410sim: built-in deck: %s\n", error.c_str());
        abort();
    }
    return cards;
}
