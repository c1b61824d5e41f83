# The embedded firmware images (filled in with the image catalogue).
add_library(flash_pcie_images INTERFACE)
