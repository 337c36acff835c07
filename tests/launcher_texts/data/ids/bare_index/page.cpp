// Returns the language's first extra text, by a bare number.
const char* Welcome(int language) { return ExtraTexts(language)[0]; }
