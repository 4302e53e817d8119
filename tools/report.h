// The tools' messages on standard error, as OpenBSD's err and warn write
// them: the program's name and a colon, the text, a line end. A tool
// names itself once, with report_as, before its first message.
#ifndef HLV_TOOLS_REPORT_H
#define HLV_TOOLS_REPORT_H

void report_as(const char* program);

// The name given to report_as, for a message written otherwise.
const char* program_name();

// "PROGRAM: TEXT"
__attribute__((format(printf, 1, 2))) void fail(const char* format, ...);

// "PROGRAM: warning: TEXT"
__attribute__((format(printf, 1, 2))) void warn(const char* format, ...);

#endif
