// Exits 0 when this process may capture raw frames, 1 when it may not.
#include "platform/CapturePermission.h"

int main() {
    return CapturePermission::canCapture() ? 0 : 1;
}
