#include "crypt/ICrypt.h"

#include "trace/DataPrinting.h"
#include "trace/LogFile.h"

CryptStatus RejectTag(DataPrinting& printer, const char* engine, const unsigned char* message,
                      int length) {
    LogError("%s::Decrypt: unable to handle message with version prefix %s", engine,
             printer.PrintData(message, length < kTagSize ? length : kTagSize, 32));
    return kStatusWrongTag;
}

CryptStatus CheckPlainLength(const char* engine, int produced, int room) {
    if (produced <= room)
        return kStatusSuccess;
    LogError("%s::Decrypt: message holds %d plain bytes, at most %d expected", engine, produced,
             room);
    return kStatusInvalidParameter;
}
