// Placeholder until this module is written.
int main() { return 1; }
