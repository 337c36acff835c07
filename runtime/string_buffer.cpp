/*
 * Gathers text in one std::string, reserving the initial capacity up front so that early appends
 * need not reallocate.
 */
#include "runtime/string_buffer.h"

namespace rex::string {

StringBuffer::StringBuffer(std::size_t initial_capacity) { text_.reserve(initial_capacity); }

void StringBuffer::Reset() { text_.clear(); }

void StringBuffer::Append(char c) { text_.push_back(c); }

void StringBuffer::Append(std::string_view text) { text_.append(text); }

}  // namespace rex::string
