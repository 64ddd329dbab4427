// Placeholder so that a folder without sources still builds a library.
namespace kelmar_empty_library {}
