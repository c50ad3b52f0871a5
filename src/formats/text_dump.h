// Text dumps: DMP (hexadecimal words) and TTF (decimal values) in and out,
// CSV (decimal values) out.
#pragma once

namespace varqo {

constexpr unsigned kTextGrowth = 0x100000;

int read_dmp(const char* path);
int read_ttf(const char* path);
int write_dmp();
int write_ttf();
int write_csv();

// Tabs become spaces; spaces and line feeds at the end are removed.
void clean_line(char* line);

}  // namespace varqo
