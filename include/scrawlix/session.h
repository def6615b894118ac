// The session record: the one program-wide record of session state that the main flow and
// every kit routine read and write directly. int fields are 16-bit, long fields 32-bit; texts
// are byte strings of code page 437 (NUL allowed). At program start every number is 0 and
// every text empty.
#pragma once

#include <cstdint>
#include <string>

using Int = int16_t;
using Long = int32_t;
using Text = std::string;

struct SessionRecord {
    Int ComPort = 0;    // 1 = COM1 ...; 0 = local session
    Int NodeNumber = 0; // 0 when the BBS does not use record locking
    Int ScreenDisplay = 0;
    Int PrinterToggle = 0;
    Int PageBell = 0;
    Int CallerAlarm = 0;
    Int SecurityLevel = 0;
    Int MinutesLeft = 0;  // minutes granted by the BBS
    Int GraphicsMode = 0; // ANSI colour and cursor sequences may be sent
    Int PageLength = 0;   // lines per MORE page; 0 = never
    Int ExpertMode = 0;
    Int LocalMode = 0; // 1 = no remote side
    Int LineCount = 0; // lines since the last page stop
    Int PagingEnabled = 0;
    Int KeepCase = 0;
    Int SkipLockCheck = 0;
    Int MinutesRemaining = 0;
    // Minutes added to the grant. Kept in 32 bits: the sysop's arrow keys have no bound, and a
    // grant near the top of the int range must not wrap negative.
    Long TimeAdjust = 0;
    Int MaxDailyFiles = 0;
    Int FilesToday = 0;
    Text MainDir;
    Text GenDir;
    Text SysopName;
    Text BirthDate;
    Text DropFileDir;
    Text BbsName;
    Text UserName;
    Text FirstName;
    Text LastName;
    Text CallingFrom;
    Text HomePhone;
    Text BusinessPhone;
    Text Password; // shown only masked
    Text LastCallDate;
    Text ExpirationDate;
    Text CrLf;
    Text Alias;
    Text EventTime;
    Text LastScanDate;
    Long BaudRate = 0;
    Long DteRate = 0;
    Long TimesOn = 0;
    Long Uploads = 0;
    Long Downloads = 0;
    Long UploadK = 0;
    Long DailyDownloadK = 0;
    Long MaxDailyDownloadK = 0;
    Long ClockNow = 0;
    Long SessionStart = 0;
    Long DoorsOpened = 0;
    Long MessagesLeft = 0;
    Long DownloadK = 0;
    Int DataBits = 0;
    Int WarnState = 0;   // 0 none yet, 1 armed, 2 given
    Int DisplayMode = 0; // 0 normal; 1 file display; 2 file display without stop keys
    Int RedisplayRequest = 0;
    Int StopRequest = 0;
    Int NonStop = 0;
    Int UserInfoShown = 0;
    Int InChat = 0;
    Long UserRecordNo = 0;
    Long LastKeyTime = 0;
    Text FiveMinuteMsg;
    Text ClearScreenSeq;
    Text StartTimeText; // hh:mm
    Text ExpiredMsg;
};

extern SessionRecord Session;

// Every kit module's private state back to program start, and the record cleared: a new run.
void kit_reset();
