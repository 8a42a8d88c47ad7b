// Process entry (being assembled).
int main() { return 0; }
