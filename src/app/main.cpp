// Placeholder entry point until the program entry lands.
int main() { return 0; }
