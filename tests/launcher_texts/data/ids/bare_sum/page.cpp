// Computes the index from bare numbers: group 1 gives entry 4.
const char* Name(const ExtraTextTable& extra, int group) { return extra[2 + 2 * group]; }
