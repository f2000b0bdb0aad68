// Placeholder so an area library exists before its first source file.
