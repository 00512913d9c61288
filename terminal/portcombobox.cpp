/*
 * Emits aboutToShowPopup before the list opens, so receivers can update entries first.
 */
#include "portcombobox.h"

void PortComboBox::showPopup()
{
    emit aboutToShowPopup();
    QComboBox::showPopup();
}
