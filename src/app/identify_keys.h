#pragma once

// Menu keys 1, 2, 3, 9 and 0: the chip's identification bytes, its status
// register, and writing a typed value into the status register.
void showSignature();
void showManufacturerDevice();
void showJedecId();
void showStatus();
void enterStatus();
