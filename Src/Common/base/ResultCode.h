#pragma once
// The outcome of a request or of a whole operation, as LastResult holds it: 0 success, 1 to 255
// the error codes the device sends, and the program's own codes below 0. It is held in an int,
// since any code byte the device sends is one.
enum TResultCode : int {
    ResultSuccess = 0,
    ResultUnknownError = -1,      // an error reply without a code, or a failure without a code of its own
    ResultNoReply = -2,           // no reply after every attempt
    ResultCancelled = -3,         // the user cancelled (a button, a signal)
    ResultIncompletePacket = -4,  // a reply brought fewer bytes than needed
    ResultCrcMismatch = -5,       // a CRC computed here differs from the device's
    // The device's own.
    ResultFlashWrite = 17,
    ResultFirstBlockCrc = 18,
    ResultDeviceType = 19,
    ResultTotalCrc = 20,
    ResultBadAddress = 21,
    ResultLongProgPack = 22,
    ResultBadCommand = 23,
    ResultLongEepr = 24,
    ResultWrongPassword = 27,
};
