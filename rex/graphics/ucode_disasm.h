#pragma once
// Assembly text of decoded microcode records, for people reading shader dumps. Each call appends
// one record's text; the lines around them (labels, slot numbers) belong to the analysis.

#include "rex/graphics/ucode.h"
#include "runtime/string_buffer.h"

namespace rex::graphics {

void PrintUcode(rex::string::StringBuffer& out, const UcodeResult& result);
void PrintUcode(rex::string::StringBuffer& out, const UcodeOperand& operand);
void PrintUcode(rex::string::StringBuffer& out, const UcodeExec& exec);
void PrintUcode(rex::string::StringBuffer& out, const UcodeLoopStart& loop);
void PrintUcode(rex::string::StringBuffer& out, const UcodeLoopEnd& loop);
void PrintUcode(rex::string::StringBuffer& out, const UcodeCall& call);
void PrintUcode(rex::string::StringBuffer& out, const UcodeReturn& ret);
void PrintUcode(rex::string::StringBuffer& out, const UcodeJump& jump);
void PrintUcode(rex::string::StringBuffer& out, const UcodeAlloc& alloc);
void PrintUcode(rex::string::StringBuffer& out, const UcodeVertexFetch& fetch);
void PrintUcode(rex::string::StringBuffer& out, const UcodeTextureFetch& fetch);
void PrintUcode(rex::string::StringBuffer& out, const UcodeAlu& alu);

}  // namespace rex::graphics
