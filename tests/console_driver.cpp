// Test driver for the console and standard output: runs a script of
// console calls given as arguments, then ends by platform_exit(0).
//
//   window T L B R   set_text_window        clear        clear_screen
//   at R C           set_text_position      color N      set_text_color
//   text S           put_text (S as given, line ends included)
//   read N           read_line into a buffer of N bytes (at most READ_SIZE),
//                    kept from read to read; prints "read=[text]" or
//                    "read=EOF[text]" (the unchanged buffer) on stdout
//   ended            prints "ended=0" or "ended=1" (console_input_ended)
//   rest             reads standard input to its end with read(2) and
//                    prints "rest=[bytes]": what read_line left unread
//   print S          out_printf("%s", S)
//   stdout PATH      opens PATH for writing as standard output
//   size             prints "size=RxC" (console_terminal_size) or "size=none"
//   flush            console_flush
//   writes           prints "writes=N": write(2) calls on descriptors
//                    above 2 (the terminal) since the last "writes"
//   exit N           platform_exit(N)
//
// The write(2) count comes from linking with -Wl,--wrap=write, which
// routes every call of write in the program through __wrap_write below.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os/console.h"
#include "os/system.h"

enum { READ_SIZE = 256, REST_SIZE = 4096 };

static int terminal_writes;

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count)
{
    if (fd > 2)
        terminal_writes++;
    return __real_write(fd, bytes, count);
}

static int number(const char* text)
{
    return atoi(text);
}

static void fail(const char* reason, const char* word)
{
    out_printf("console_driver: %s: %s\n", reason, word);
    platform_exit(2);
}

int main(int argc, char** argv)
{
    console_start();
    char line[READ_SIZE] = "";
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        // Arguments each command takes.
        int takes = !strcmp(word, "window") ? 4
                    : !strcmp(word, "at")   ? 2
                    : (!strcmp(word, "color") || !strcmp(word, "text") || !strcmp(word, "read") ||
                       !strcmp(word, "print") || !strcmp(word, "stdout") || !strcmp(word, "exit"))
                        ? 1
                        : 0;
        if (i + takes >= argc)
            fail("missing argument", word);
        char** a = argv + i + 1;
        if (!strcmp(word, "window"))
            set_text_window(number(a[0]), number(a[1]), number(a[2]), number(a[3]));
        else if (!strcmp(word, "clear"))
            clear_screen();
        else if (!strcmp(word, "at"))
            set_text_position(number(a[0]), number(a[1]));
        else if (!strcmp(word, "color"))
            set_text_color(number(a[0]));
        else if (!strcmp(word, "text"))
            put_text(a[0]);
        else if (!strcmp(word, "read")) {
            int capacity = number(a[0]);
            if (capacity < 0 || capacity > READ_SIZE)
                fail("read capacity out of range", a[0]);
            bool got = read_line(line, (size_t)capacity);
            out_printf("read=%s[%s]\n", got ? "" : "EOF", line);
        } else if (!strcmp(word, "ended"))
            out_printf("ended=%d\n", console_input_ended() ? 1 : 0);
        else if (!strcmp(word, "rest")) {
            char rest[REST_SIZE];
            size_t used = 0;
            ssize_t n;
            while (used < sizeof rest - 1 && (n = read(0, rest + used, sizeof rest - 1 - used)) > 0)
                used += (size_t)n;
            rest[used] = 0;
            out_printf("rest=[%s]\n", rest);
        } else if (!strcmp(word, "print"))
            out_printf("%s", a[0]);
        else if (!strcmp(word, "stdout")) {
            int fd = open(a[0], O_WRONLY | O_CLOEXEC);
            if (fd < 0 || dup2(fd, 1) < 0)
                fail("cannot open", a[0]);
            close(fd);
        } else if (!strcmp(word, "size")) {
            int rows, columns;
            if (console_terminal_size(&rows, &columns))
                out_printf("size=%dx%d\n", rows, columns);
            else
                out_printf("size=none\n");
        } else if (!strcmp(word, "flush"))
            console_flush();
        else if (!strcmp(word, "writes")) {
            int count = terminal_writes;
            terminal_writes = 0;
            out_printf("writes=%d\n", count);
        } else if (!strcmp(word, "exit"))
            platform_exit(number(a[0]));
        else
            fail("unknown command", word);
        i += takes;
    }
    platform_exit(0);
}
