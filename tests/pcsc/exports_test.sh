#!/bin/sh
# The driver exports the IFDH entry points of API version 3 and nothing else.
# Usage: exports_test.sh LIBRARY
set -u
want="IFDHCloseChannel IFDHControl IFDHCreateChannel IFDHCreateChannelByName IFDHGetCapabilities IFDHICCPresence IFDHPowerICC IFDHSetCapabilities IFDHSetProtocolParameters IFDHTransmitToICC"
got=$(nm -D --defined-only "$1" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" = "$want" ]; then echo "ok: $got"; exit 0; fi
echo "exports: got '$got'"
echo "wanted        '$want'"
exit 1
