/* The settings file as the Windows profile functions see it: built with mingw and run under Wine, it
 * answers for GetPrivateProfileStringA and WritePrivateProfileStringA in the differential test.
 *
 * Usage: profile_oracle COMMANDS RESULTS
 * COMMANDS holds one command a line, run in order in this one process (Wine starts slowly):
 *   R <path>                  read the nine keys of section "saveconfig", each with an empty default
 *                             and a 2048-byte buffer, as the program's INI object asks for them
 *   W <path> <v1> ... <v9>    write the nine keys in order, one WritePrivateProfileStringA call each
 * A value is ':' followed by its bytes in hexadecimal (":" alone is the empty string), so that any
 * byte passes in either direction. RESULTS gets one line a command: "R v1 ... v9", "W ok", or
 * "W fail <key> <error>". The first line of RESULTS is "ACP <code page>". */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const keys[9] = {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn",
                                    "ifdel",       "ifadel",  "mon1",  "mon2"};

static void put_hex(FILE* out, const char* bytes, DWORD n)
{
    fputc(':', out);
    for (DWORD i = 0; i < n; ++i)
        fprintf(out, "%02x", (unsigned char)bytes[i]);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Decodes ":hex" into `out` (at least strlen(token)/2 + 1 bytes); 0 on a malformed token. */
static int get_hex(const char* token, char* out)
{
    if (token[0] != ':')
        return 0;
    ++token;
    size_t n = strlen(token);
    if (n % 2)
        return 0;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit(token[i]), lo = hex_digit(token[i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        *out++ = (char)(hi * 16 + lo);
    }
    *out = 0;
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: profile_oracle COMMANDS RESULTS\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "wb");
    if (!in || !out) {
        fprintf(stderr, "profile_oracle: cannot open %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    fprintf(out, "ACP %u\n", GetACP());

    /* A W line holds a path and nine values of up to 2 + 2 * 4096 characters each. */
    static char line[1 << 17];
    static char value[9][4100];
    char buffer[2048];
    while (fgets(line, sizeof line, in)) {
        line[strcspn(line, "\r\n")] = 0;
        char* cmd = strtok(line, " ");
        char* path = strtok(NULL, " ");
        if (!cmd || !path) {
            fprintf(stderr, "profile_oracle: malformed command\n");
            return 2;
        }
        if (strcmp(cmd, "R") == 0) {
            fputc('R', out);
            for (int k = 0; k < 9; ++k) {
                DWORD n = GetPrivateProfileStringA("saveconfig", keys[k], "", buffer, sizeof buffer, path);
                fputc(' ', out);
                put_hex(out, buffer, n);
            }
            fputc('\n', out);
        } else if (strcmp(cmd, "W") == 0) {
            for (int k = 0; k < 9; ++k) {
                char* token = strtok(NULL, " ");
                if (!token || strlen(token) > 2 * 2048 + 1 || !get_hex(token, value[k])) {
                    fprintf(stderr, "profile_oracle: malformed value\n");
                    return 2;
                }
            }
            int k = 0;
            for (; k < 9; ++k)
                if (!WritePrivateProfileStringA("saveconfig", keys[k], value[k], path))
                    break;
            if (k == 9)
                fprintf(out, "W ok\n");
            else
                fprintf(out, "W fail %s %lu\n", keys[k], (unsigned long)GetLastError());
        } else {
            fprintf(stderr, "profile_oracle: unknown command %s\n", cmd);
            return 2;
        }
    }
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
