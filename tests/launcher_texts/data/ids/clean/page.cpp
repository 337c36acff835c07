// Named ids only; numbers in comments and texts do not count: extra[25] "x[3]".
const char* Vocals(const ExtraTextTable& extra) { return extra[kExtraVocals]; }
const char* Welcome(int language) { return ExtraTexts(language)[kExtraWelcome]; }
const char* Main(const TextTable& texts) { return texts[25]; }
