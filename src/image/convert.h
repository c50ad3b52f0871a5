// The conversion pipeline: load, size, move, report and write one image.
#pragma once

namespace varqo {

// Loads input_name with the reader of options.input_format.
int load_image(const char* input_name);

void apply_auto_offset();
void apply_load_offset();
void print_load_limits();

// Converts input_name into the file named by output_name (always
// options.output_path). Returns 0 on success; a reader that fails ends the
// process with "Error load Input file".
int convert_file(char* output_name, const char* input_name);

}  // namespace varqo
