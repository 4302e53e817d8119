# The sample installer is made here once the packer exists.
