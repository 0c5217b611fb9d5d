// Math library sources live beside this file.
