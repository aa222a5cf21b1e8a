// Desktop host library; the shell window and the page host come with later work.
namespace qz::desktop {
int HostPlaceholder() { return 0; }
}  // namespace qz::desktop
